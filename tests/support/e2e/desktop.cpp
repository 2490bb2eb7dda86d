/*
 * Brings up the outside world the end-to-end tests need, each piece as a ChildProcess. Tools::find
 * locates the programs on PATH. SessionBus and VirtualDisplay start dbus-daemon, and Xvfb with
 * trayer, then read what those print to learn the bus address and display name. MediaPlayer runs
 * mpv against that bus. Every query and input on the display goes through run(), which starts
 * xdotool or import on the display and keeps the output lines only on exit status 0. make_tracks
 * and make_picture have ffmpeg generate media files and throw when it fails or runs out of time.
 */
#include "support/e2e/desktop.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "support/mpv.h"

namespace test::e2e {

std::optional<Tools> Tools::find(std::string& missing) {
    Tools tools;
    // The string is cleared first and then filled with every absent tool, not just the first, e.g.
    // "Xvfb (xvfb), mpv (mpv)", so one run names everything that must be installed.
    missing.clear();
    const auto locate = [&](std::filesystem::path& target, const char* program, const char* package) {
        if (const auto found = find_program(program)) {
            target = *found;
        } else {
            missing += std::string(missing.empty() ? "" : ", ") + program + " (" + package + ")";
        }
    };
    locate(tools.dbus_daemon, "dbus-daemon", "dbus");
    locate(tools.xvfb, "Xvfb", "xvfb");
    locate(tools.trayer, "trayer", "trayer");
    locate(tools.xdotool, "xdotool", "xdotool");
    locate(tools.import, "import", "imagemagick");
    locate(tools.mpv, "mpv", "mpv");
    locate(tools.ffmpeg, "ffmpeg", "ffmpeg");
    // The MPRIS plugin is a file rather than a program, so it is looked up apart from locate() but
    // reported in the same list.
    if (const auto plugin = find_mpris_plugin()) {
        tools.mpris_plugin = *plugin;
    } else {
        missing += std::string(missing.empty() ? "" : ", ") + "mpris.so (mpv-mpris)";
    }
    if (!missing.empty()) {
        return std::nullopt;
    }
    return tools;
}

SessionBus::SessionBus(const Tools& tools, const std::filesystem::path& folder) {
    // --nofork keeps the daemon as the child this object owns. --print-address writes the bus
    // address as the first line of standard output, which is read below.
    m_daemon = std::make_unique<ChildProcess>(
        std::vector<std::string>{tools.dbus_daemon.string(), "--session", "--nofork", "--nopidfile",
                                 "--address=unix:path=" + (folder / "bus").string(), "--print-address"});
    if (!m_daemon->wait_for_out_lines(1)) {
        throw std::runtime_error("the session bus did not start: " + m_daemon->err_text());
    }
    m_address = m_daemon->out_lines().front();
}

VirtualDisplay::VirtualDisplay(const Tools& tools) : m_tools(tools) {
    // Xvfb picks a free display number and prints it.
    m_server = std::make_unique<ChildProcess>(std::vector<std::string>{tools.xvfb.string(), "-displayfd", "1",
                                                                       "-screen", "0", "1024x768x24",
                                                                       "-nolisten", "tcp", "-noreset"});
    if (!m_server->wait_for_out_lines(1)) {
        throw std::runtime_error("Xvfb did not start: " + m_server->err_text());
    }
    // -displayfd 1 makes Xvfb write the display number it chose to standard output, so "99"
    // becomes the name ":99".
    m_name = ":" + m_server->out_lines().front();
    m_tray = std::make_unique<ChildProcess>(
        std::vector<std::string>{tools.trayer.string(), "--edge", "top", "--align", "right", "--widthtype",
                                 "request", "--height", "32", "--SetDockType", "true", "--transparent",
                                 "false", "--tint", "0xdddddd"},
        std::map<std::string, std::optional<std::string>>{{"DISPLAY", m_name}});
    // The tray is up once it owns the system tray selection, which xdotool cannot see: its window.
    if (!wait_until([&] {
            const auto found = run({m_tools.xdotool.string(), "search", "--class", "trayer"});
            return found && !found->empty();
        })) {
        throw std::runtime_error("trayer did not start: " + m_tray->err_text());
    }
}

VirtualDisplay::~VirtualDisplay() {
    // The tray is stopped before the X server it draws on.
    m_tray.reset();
    m_server.reset();
}

std::optional<std::vector<std::string>> VirtualDisplay::run(const std::vector<std::string>& argv) const {
    // The tool gets DISPLAY set to this display. A timeout gives no status and counts as a
    // failure, just like a non-zero exit.
    ChildProcess tool(argv, {{"DISPLAY", m_name}});
    const auto status = tool.wait_exit();
    if (!status || *status != 0) {
        return std::nullopt;
    }
    return tool.out_lines();
}

std::vector<std::string> VirtualDisplay::windows(pid_t pid, bool visible_only) const {
    std::vector<std::string> argv{m_tools.xdotool.string(), "search"};
    if (visible_only) {
        argv.push_back("--onlyvisible");
    }
    argv.insert(argv.end(), {"--pid", std::to_string(pid)});
    // A failed search and a search that found nothing both give an empty list.
    return run(argv).value_or(std::vector<std::string>{});
}

std::vector<std::string> VirtualDisplay::visible_windows_named(const std::string& pattern) const {
    return run({m_tools.xdotool.string(), "search", "--onlyvisible", "--name", pattern})
        .value_or(std::vector<std::string>{});
}

std::optional<std::string> VirtualDisplay::window_name(const std::string& window) const {
    const auto lines = run({m_tools.xdotool.string(), "getwindowname", window});
    if (!lines || lines->empty()) {
        return std::nullopt;
    }
    return lines->front();
}

std::optional<std::pair<int, int>> VirtualDisplay::window_size(const std::string& window) const {
    // "WIDTH=..." and "HEIGHT=..." among other lines.
    const auto lines = run({m_tools.xdotool.string(), "getwindowgeometry", "--shell", window});
    std::optional<int> width;
    std::optional<int> height;
    // A failed run gives no lines, so both values stay unset. The offsets 6 and 7 are the lengths
    // of "WIDTH=" and "HEIGHT=", so "WIDTH=24" gives 24.
    for (const auto& line : lines.value_or(std::vector<std::string>{})) {
        if (line.rfind("WIDTH=", 0) == 0) {
            width = std::atoi(line.c_str() + 6);
        } else if (line.rfind("HEIGHT=", 0) == 0) {
            height = std::atoi(line.c_str() + 7);
        }
    }
    if (!width || !height) {
        return std::nullopt;
    }
    return std::pair{*width, *height};
}

bool VirtualDisplay::move_pointer(int x, int y) const {
    return run({m_tools.xdotool.string(), "mousemove", std::to_string(x), std::to_string(y)}).has_value();
}

bool VirtualDisplay::click(const std::string& window, int x, int y, int button, int count) const {
    // All clicks go into one xdotool command, chained after the move. A count of 2 adds "click 1
    // click 1"; a count of zero only moves the pointer.
    std::vector<std::string> argv{m_tools.xdotool.string(), "mousemove",      "--window", window,
                                  std::to_string(x),        std::to_string(y)};
    for (int i = 0; i < count; ++i) {
        argv.insert(argv.end(), {"click", std::to_string(button)});
    }
    return run(argv).has_value();
}

bool VirtualDisplay::key(const std::string& keys) const {
    std::vector<std::string> argv{m_tools.xdotool.string(), "key"};
    std::istringstream words(keys);
    // Each word separated by whitespace becomes its own argument, so "Up Up Return" presses three
    // keys in turn.
    for (std::string word; words >> word;) {
        argv.push_back(word);
    }
    return run(argv).has_value();
}

bool VirtualDisplay::focus(const std::string& window) const {
    return run({m_tools.xdotool.string(), "windowfocus", "--sync", window}).has_value();
}

bool VirtualDisplay::screenshot(const std::filesystem::path& file, const std::string& window) const {
    // The target folder is created before import runs, so a screenshot can go into a folder that
    // does not exist yet.
    std::filesystem::create_directories(file.parent_path());
    return run({m_tools.import.string(), "-window", window, file.string()}).has_value();
}

std::vector<std::filesystem::path> make_tracks(const Tools& tools, const std::filesystem::path& folder,
                                               const std::vector<TrackTags>& tracks, int seconds) {
    std::vector<std::filesystem::path> files;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        // Files are named by index (track-0.flac, track-1.flac and so on), and -y overwrites any
        // file left from before. Each track gets its own tone of 330 + 55 * i Hz, so track 0 is
        // 330 Hz and track 2 is 440 Hz.
        const auto file = folder / ("track-" + std::to_string(i) + ".flac");
        std::vector<std::string> argv{tools.ffmpeg.string(),
                                      "-hide_banner",
                                      "-loglevel",
                                      "error",
                                      "-f",
                                      "lavfi",
                                      "-i",
                                      "sine=frequency=" + std::to_string(330 + 55 * i) +
                                          ":duration=" + std::to_string(seconds),
                                      "-metadata",
                                      "title=" + tracks[i].title,
                                      "-metadata",
                                      "artist=" + tracks[i].artist};
        // An empty album leaves out the album tag entirely instead of writing an empty one.
        if (!tracks[i].album.empty()) {
            argv.insert(argv.end(), {"-metadata", "album=" + tracks[i].album});
        }
        argv.insert(argv.end(), {"-c:a", "flac", "-y", file.string()});
        ChildProcess encoder(argv);
        // Each file gets up to a minute. A timeout or a non-zero exit throws, with ffmpeg's
        // standard error in the message.
        const auto status = encoder.wait_exit(std::chrono::seconds(60));
        if (!status || *status != 0) {
            throw std::runtime_error("ffmpeg could not make a track: " + encoder.err_text());
        }
        files.push_back(file);
    }
    return files;
}

void make_picture(const Tools& tools, const std::filesystem::path& file, const std::string& colour, int width,
                  int height) {
    // Produces a single frame of ffmpeg's colour source at the given size, e.g.
    // "color=c=0x3050a0:s=64x64". ffmpeg picks the picture format from the file's extension.
    ChildProcess encoder({tools.ffmpeg.string(), "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                          "color=c=" + colour + ":s=" + std::to_string(width) + "x" + std::to_string(height),
                          "-frames:v", "1", "-y", file.string()});
    const auto status = encoder.wait_exit(std::chrono::seconds(60));
    if (!status || *status != 0) {
        throw std::runtime_error("ffmpeg could not make a picture: " + encoder.err_text());
    }
}

MediaPlayer::MediaPlayer(const Tools& tools, const std::string& bus_address,
                         const std::filesystem::path& folder,
                         const std::vector<std::filesystem::path>& playlist)
    : m_socket(folder / "mpv.sock") {
    // --no-config keeps any user configuration out, and --ao=null plays without a sound device.
    // The IPC socket is what command() talks to.
    std::vector<std::string> argv{
        tools.mpv.string(), "--no-config",   "--script=" + tools.mpris_plugin.string(), "--no-video",
        "--ao=null",        "--no-terminal", "--input-ipc-server=" + m_socket.string()};
    for (const auto& file : playlist) {
        argv.push_back(file.string());
    }
    // mpv is pointed at the test's private session bus, so the MPRIS plugin registers there and
    // not on the bus of a real desktop. DISPLAY and CORVALA_ADAPTER_FEED are mapped to nullopt.
    m_process = std::make_unique<ChildProcess>(
        argv, std::map<std::string, std::optional<std::string>>{{"DBUS_SESSION_BUS_ADDRESS", bus_address},
                                                                {"DISPLAY", std::nullopt},
                                                                {"CORVALA_ADAPTER_FEED", std::nullopt}});
    // Waits until mpv has created its IPC socket, but returns after the default timeout either
    // way.
    wait_until([&] { return std::filesystem::exists(m_socket); });
}

bool MediaPlayer::command(const nlohmann::json& command) const {
    return mpv_succeeds(m_socket, command);
}

std::optional<int> MediaPlayer::wait_exit(std::chrono::milliseconds timeout) {
    return m_process->wait_exit(timeout);
}

} // namespace test::e2e
