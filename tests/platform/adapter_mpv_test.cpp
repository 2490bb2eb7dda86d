// The now-playing adapter script against a real MPRIS player: mpv with its MPRIS plugin on a
// private session bus, playing a generated, tagged audio file, controlled over mpv's IPC socket.

#include <cmath>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "adapter_process.h"
#include "support/mpv.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using adapter_test::AdapterState;
using adapter_test::ChildProcess;
using nlohmann::json;
using namespace std::chrono_literals;

using test::find_mpris_plugin;
using test::mpv_succeeds;

// Returns -1 when the key is missing or not a number, instead of letting get throw, so a missing
// time fails the range checks below as an ordinary expectation; for example, -1 fails
// EXPECT_GE(..., 0).
std::int64_t micros(const json& payload, const char* key) {
    return payload.contains(key) && payload[key].is_number() ? payload[key].get<std::int64_t>() : -1;
}

// mpv, its MPRIS plugin, ffmpeg to make tagged tracks, and a private session bus.
class AdapterMpv : public testing::Test {
protected:
    // A missing mpv or plugin skips the test, but a missing ffmpeg or dbus-daemon fails it. The
    // bus listens on a socket inside m_dir, and its address goes into m_environment, so every
    // adapter and player started with that map meets on this bus alone.
    void SetUp() override {
        const auto mpv = adapter_test::find_program("mpv");
        const auto plugin = find_mpris_plugin();
        if (!mpv || !plugin) {
            GTEST_SKIP() << "mpv or its MPRIS plugin (Debian packages mpv, mpv-mpris) is not installed";
        }
        m_mpv = *mpv;
        m_plugin = *plugin;
        const auto ffmpeg = adapter_test::find_program("ffmpeg");
        const auto dbus_daemon = adapter_test::find_program("dbus-daemon");
        ASSERT_TRUE(ffmpeg && dbus_daemon)
            << "ffmpeg and dbus-daemon are needed (scripts/install-deps.sh --tests)";
        m_ffmpeg = *ffmpeg;
        m_bus = std::make_unique<ChildProcess>(
            std::vector<std::string>{dbus_daemon->string(), "--session", "--nofork", "--nopidfile",
                                     "--address=unix:path=" + (m_dir / "bus").string(), "--print-address"});
        // With --print-address the daemon's first output line is the address that clients connect
        // with.
        const auto bus_address = m_bus->out_line(0);
        ASSERT_NE(bus_address, "{}") << m_bus->err_text();
        // CORVALA_ADAPTER_FEED is paired with no value, while the bus address is given one.
        m_environment = {{"DBUS_SESSION_BUS_ADDRESS", bus_address}, {"CORVALA_ADAPTER_FEED", std::nullopt}};
    }

    // A sine tone of `seconds` in FLAC, tagged with that title, artist and album.
    std::filesystem::path make_track(const std::string& name, const std::string& title, int seconds) {
        const auto track = m_dir / name;
        ChildProcess encoder({m_ffmpeg.string(), "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                              "sine=frequency=440:duration=" + std::to_string(seconds), "-metadata",
                              "title=" + title, "-metadata", "artist=Corvala Tests", "-metadata",
                              "album=Loopback Sessions", "-c:a", "flac", "-y", track.string()});
        // This is EXPECT rather than ASSERT, so the path is returned even after a failed encode;
        // the player then finds no usable file and the later waits fail.
        EXPECT_EQ(encoder.wait_exit(60s), 0) << encoder.err_text();
        return track;
    }

    // Without user config, video or audible output, mpv is seen only through the MPRIS plugin on
    // the private bus and through its IPC socket; the tracks are appended as its playlist.
    std::unique_ptr<ChildProcess> start_player(const std::vector<std::string>& tracks) {
        std::vector<std::string> argv{m_mpv.string(),
                                      "--no-config",
                                      "--script=" + m_plugin.string(),
                                      "--no-video",
                                      "--ao=null",
                                      "--no-terminal",
                                      "--input-ipc-server=" + ipc_socket().string()};
        argv.insert(argv.end(), tracks.begin(), tracks.end());
        return std::make_unique<ChildProcess>(argv, m_environment);
    }

    // This is the one socket path used both by start_player and by the IPC commands in the tests.
    std::filesystem::path ipc_socket() const { return m_dir / "mpv.sock"; }

    // Members are destroyed in reverse order, so m_bus, whose socket is in this directory, goes
    // before the directory itself.
    test::TempDir m_dir;
    std::filesystem::path m_mpv;
    std::filesystem::path m_plugin;
    std::filesystem::path m_ffmpeg;
    std::unique_ptr<ChildProcess> m_bus;
    std::map<std::string, std::optional<std::string>> m_environment;
};

// The adapter must report title, artist, album and duration, then follow a pause, a seek, a resume
// and the player's exit, while a second adapter started later sees the same track.
TEST_F(AdapterMpv, ReportsTheTrackThenPauseSeekAndQuitOfARealPlayer) {
    const auto track = make_track("tone.flac", "Tëst Tone", 20);
    const auto ipc_socket = this->ipc_socket();

    // Started before the player, so it learns of it from the bus's name changes.
    ChildProcess adapter(adapter_test::adapter_command(), m_environment);
    const auto player = start_player({track.string()});

    AdapterState state;
    ASSERT_TRUE(state.wait_for(adapter,
                               [](const json& payload) {
                                   return payload.value("title", "") == "Tëst Tone" &&
                                          payload.value("playing", false) &&
                                          payload.contains("durationMicros");
                               }))
        << state.payload() << "\n"
        << adapter.err_text();
    // The first line must be a full payload, not a diff, since there is no earlier state for a
    // diff to build on.
    EXPECT_EQ(state.lines().front()["diff"], false);
    const auto& playing = state.payload();
    EXPECT_EQ(playing["bundleIdentifier"], "io.mpv");
    EXPECT_EQ(playing["artist"], "Corvala Tests");
    EXPECT_EQ(playing["album"], "Loopback Sessions");
    // The duration must be within 0.1 s of the 20 s tone, that is 20000000 ± 100000 µs.
    EXPECT_LE(std::abs(micros(playing, "durationMicros") - 20000000), 100000) << playing;
    EXPECT_GE(micros(playing, "elapsedTimeMicros"), 0) << playing;
    // Under 10 s, because the position is read early in the playback.
    EXPECT_LT(micros(playing, "elapsedTimeMicros"), 10000000) << playing;
    EXPECT_GT(micros(playing, "timestampEpochMicros"), 0) << playing;

    // An adapter started while the player runs finds it among the names already on the bus.
    ChildProcess late(adapter_test::adapter_command(), m_environment);
    AdapterState late_state;
    EXPECT_TRUE(late_state.wait_for(late, [](const json& payload) {
        return payload.value("title", "") == "Tëst Tone" && payload.value("bundleIdentifier", "") == "io.mpv";
    })) << late.err_text();
    // front() on an empty vector is undefined, and the EXPECT above lets the test go on even when
    // nothing arrived.
    if (!late_state.lines().empty()) {
        EXPECT_EQ(late_state.lines().front()["diff"], false);
    }
    late.close_stdout();
    EXPECT_EQ(late.wait_exit(), 0) << late.err_text();

    // mpv creates the socket some time after it starts, so no command is sent before the file
    // exists.
    test::wait_until([&] { return std::filesystem::exists(ipc_socket); });
    ASSERT_TRUE(mpv_succeeds(ipc_socket, {"set_property", "pause", true}));
    EXPECT_TRUE(state.wait_for(adapter, [](const json& payload) { return !payload.value("playing", true); }))
        << state.payload();

    // The seek happens while paused: elapsed must land within 1 s of 10 s (9000000 to 11000000
    // µs), and playing must stay false.
    ASSERT_TRUE(mpv_succeeds(ipc_socket, {"seek", 10, "absolute"}));
    EXPECT_TRUE(state.wait_for(adapter, [](const json& payload) {
        return std::abs(micros(payload, "elapsedTimeMicros") - 10000000) <= 1000000;
    })) << state.payload();
    EXPECT_FALSE(state.payload().value("playing", true));

    ASSERT_TRUE(mpv_succeeds(ipc_socket, {"set_property", "pause", false}));
    EXPECT_TRUE(state.wait_for(adapter, [](const json& payload) { return payload.value("playing", false); }))
        << state.payload();

    // The player is gone: what was playing is left paused, at about where it stopped.
    ASSERT_TRUE(mpv_succeeds(ipc_socket, {"quit"}));
    EXPECT_EQ(player->wait_exit(), 0) << player->err_text();
    EXPECT_TRUE(state.wait_for(adapter, [](const json& payload) { return !payload.value("playing", true); }))
        << state.payload();
    // The player was seeked to 10 s and then played briefly, so the kept position must still be at
    // least 9 s.
    EXPECT_GE(micros(state.payload(), "elapsedTimeMicros"), 9000000) << state.payload();
    EXPECT_EQ(state.payload()["title"], "Tëst Tone");

    // After its player has gone the adapter keeps running with no child processes left, and
    // SIGTERM ends it with status 0 and nothing on stderr.
    EXPECT_TRUE(adapter.running());
    EXPECT_TRUE(adapter.children().empty());
    adapter.signal(SIGTERM);
    EXPECT_EQ(adapter.wait_exit(), 0);
    EXPECT_EQ(adapter.err_text(), "");
}

TEST_F(AdapterMpv, AFilesNameIsNeverReportedBeforeItsTaggedTitle) {
    // A starting mpv names its track after the file until it has read the file's tags; the adapter
    // must not pass that on. Ten starts, of two files in turn.
    const std::vector<std::filesystem::path> tracks{make_track("first.flac", "First Tone", 30),
                                                    make_track("second.flac", "Second Tone", 30)};
    ChildProcess adapter(adapter_test::adapter_command(), m_environment);
    AdapterState state;
    // Even starts play the first file and odd starts the second, so each new player differs from
    // the one before. The one adapter outlives all ten players, and its state collects every line
    // they caused.
    for (int start = 0; start < 10; ++start) {
        const std::string title = start % 2 == 0 ? "First Tone" : "Second Tone";
        const auto player = start_player({tracks[start % 2].string()});
        ASSERT_TRUE(state.wait_for(adapter,
                                   [&](const json& payload) {
                                       return payload.value("title", "") == title &&
                                              payload.value("playing", false);
                                   }))
            << "start " << start << ": " << state.payload() << "\n"
            << adapter.err_text();
    }
    // Every line is checked, diffs included, against both bare filenames ("first.flac" and
    // "second.flac"); update has already made sure each line has an object payload.
    for (const auto& line : state.lines()) {
        for (const auto& track : tracks) {
            EXPECT_NE(line["payload"].value("title", ""), track.filename().string()) << line;
        }
    }
}

} // namespace
