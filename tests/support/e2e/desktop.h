#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/wait.h"

// The desktop that the real program meets in the end-to-end tests: a private D-Bus session bus, a
// virtual X display with a real XEmbed tray, and a real media player. Everything lives in folders
// of the test and ends with it.
namespace test::e2e {

// The programs the end-to-end tests drive, found on PATH (scripts/install-deps.sh --tests installs
// them).
struct Tools {
    std::filesystem::path dbus_daemon;
    std::filesystem::path xvfb;
    std::filesystem::path trayer;
    std::filesystem::path xdotool;
    std::filesystem::path import;
    std::filesystem::path mpv;
    std::filesystem::path mpris_plugin;
    std::filesystem::path ffmpeg;

    // The tools, or in `missing` the names of those that are not there.
    static std::optional<Tools> find(std::string& missing);
};

// dbus-daemon with a session bus of its own.
class SessionBus {
public:
    // Throws std::runtime_error when the bus does not come up.
    SessionBus(const Tools& tools, const std::filesystem::path& folder);
    const std::string& address() const { return m_address; }

private:
    std::unique_ptr<ChildProcess> m_daemon;
    std::string m_address;
};

// Xvfb on a free display number, with Debian's trayer as its system tray (XEmbed).
class VirtualDisplay {
public:
    // Throws std::runtime_error when the display or the tray does not come up.
    explicit VirtualDisplay(const Tools& tools);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":<number>", for DISPLAY.
    const std::string& name() const { return m_name; }

    // The ids of the windows of the process with that id (the visible ones only, when asked).
    std::vector<std::string> windows(pid_t pid, bool visible_only) const;
    // The ids of the visible windows whose name matches the regular expression.
    std::vector<std::string> visible_windows_named(const std::string& pattern) const;
    std::optional<std::string> window_name(const std::string& window) const;
    // Width and height.
    std::optional<std::pair<int, int>> window_size(const std::string& window) const;
    // Moves the pointer to (x, y) of the screen.
    bool move_pointer(int x, int y) const;
    // Clicks `button` `count` times at (x, y) of the window.
    bool click(const std::string& window, int x, int y, int button, int count = 1) const;
    // Types the keys, separated by spaces ("Up Up Return").
    bool key(const std::string& keys) const;
    // Gives the window the keyboard focus and waits until it has it.
    bool focus(const std::string& window) const;
    // The whole screen, or one window, as PNG.
    bool screenshot(const std::filesystem::path& file, const std::string& window = "root") const;

private:
    // Runs a tool on this display; its standard output lines, or none when it failed.
    std::optional<std::vector<std::string>> run(const std::vector<std::string>& argv) const;

    Tools m_tools;
    std::unique_ptr<ChildProcess> m_server;
    std::unique_ptr<ChildProcess> m_tray;
    std::string m_name;
};

struct TrackTags {
    std::string title;
    std::string artist;
    std::string album; // empty: the file has no album
};

// FLAC files of a sine tone of `seconds`, tagged, in `folder`. Throws std::runtime_error.
std::vector<std::filesystem::path> make_tracks(const Tools& tools, const std::filesystem::path& folder,
                                               const std::vector<TrackTags>& tracks, int seconds);

// A picture of one colour ("0x3050a0") in the format its extension names (.png, .jpg). Throws
// std::runtime_error.
void make_picture(const Tools& tools, const std::filesystem::path& file, const std::string& colour, int width,
                  int height);

// mpv with its MPRIS plugin on the session bus, playing a playlist, driven through its JSON IPC.
class MediaPlayer {
public:
    MediaPlayer(const Tools& tools, const std::string& bus_address, const std::filesystem::path& folder,
                const std::vector<std::filesystem::path>& playlist);

    // Sends one command (["set_property", "pause", true]); whether mpv answered with success.
    bool command(const nlohmann::json& command) const;
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = default_timeout);
    std::string errors() const { return m_process->err_text(); }

private:
    std::filesystem::path m_socket;
    std::unique_ptr<ChildProcess> m_process;
};

} // namespace test::e2e
