// The now-playing adapter script against a real MPRIS player: mpv with its MPRIS plugin on a
// private session bus, playing a generated, tagged audio file, controlled over mpv's IPC socket.

#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>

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

std::int64_t micros(const json& payload, const char* key) {
    return payload.contains(key) && payload[key].is_number() ? payload[key].get<std::int64_t>() : -1;
}

TEST(AdapterMpv, ReportsTheTrackThenPauseSeekAndQuitOfARealPlayer) {
    const auto mpv = adapter_test::find_program("mpv");
    const auto plugin = find_mpris_plugin();
    if (!mpv || !plugin) {
        GTEST_SKIP() << "mpv or its MPRIS plugin (Debian packages mpv, mpv-mpris) is not installed";
    }
    const auto ffmpeg = adapter_test::find_program("ffmpeg");
    const auto dbus_daemon = adapter_test::find_program("dbus-daemon");
    ASSERT_TRUE(ffmpeg && dbus_daemon)
        << "ffmpeg and dbus-daemon are needed (scripts/install-deps.sh --tests)";

    test::TempDir dir;
    const auto track = dir / "tone.flac";
    const auto ipc_socket = dir / "mpv.sock";
    {
        ChildProcess encoder({ffmpeg->string(), "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                              "sine=frequency=440:duration=20", "-metadata", "title=Tëst Tone", "-metadata",
                              "artist=Corvala Tests", "-metadata", "album=Loopback Sessions", "-c:a", "flac",
                              "-y", track.string()});
        ASSERT_EQ(encoder.wait_exit(60s), 0) << encoder.err_text();
    }

    ChildProcess bus({dbus_daemon->string(), "--session", "--nofork", "--nopidfile",
                      "--address=unix:path=" + (dir / "bus").string(), "--print-address"});
    const auto bus_address = bus.out_line(0);
    ASSERT_NE(bus_address, "{}") << bus.err_text();
    const std::map<std::string, std::optional<std::string>> environment{
        {"DBUS_SESSION_BUS_ADDRESS", bus_address}, {"CORVALA_ADAPTER_FEED", std::nullopt}};

    // Started before the player, so it learns of it from the bus's name changes.
    ChildProcess adapter(adapter_test::adapter_command(), environment);
    ChildProcess player({mpv->string(), "--no-config", "--script=" + plugin->string(), "--no-video",
                         "--ao=null", "--no-terminal", "--input-ipc-server=" + ipc_socket.string(),
                         track.string()},
                        environment);

    AdapterState state;
    ASSERT_TRUE(state.wait_for(adapter,
                               [](const json& payload) {
                                   return payload.value("title", "") == "Tëst Tone" &&
                                          payload.value("playing", false) &&
                                          payload.contains("durationMicros");
                               }))
        << state.payload() << "\n"
        << adapter.err_text();
    EXPECT_EQ(state.lines().front()["diff"], false);
    const auto& playing = state.payload();
    EXPECT_EQ(playing["bundleIdentifier"], "io.mpv");
    EXPECT_EQ(playing["artist"], "Corvala Tests");
    EXPECT_EQ(playing["album"], "Loopback Sessions");
    EXPECT_LE(std::abs(micros(playing, "durationMicros") - 20000000), 100000) << playing;
    EXPECT_GE(micros(playing, "elapsedTimeMicros"), 0) << playing;
    EXPECT_LT(micros(playing, "elapsedTimeMicros"), 10000000) << playing;
    EXPECT_GT(micros(playing, "timestampEpochMicros"), 0) << playing;

    // An adapter started while the player runs finds it among the names already on the bus.
    ChildProcess late(adapter_test::adapter_command(), environment);
    AdapterState late_state;
    EXPECT_TRUE(late_state.wait_for(late, [](const json& payload) {
        return payload.value("title", "") == "Tëst Tone" && payload.value("bundleIdentifier", "") == "io.mpv";
    })) << late.err_text();
    if (!late_state.lines().empty()) {
        EXPECT_EQ(late_state.lines().front()["diff"], false);
    }
    late.close_stdout();
    EXPECT_EQ(late.wait_exit(), 0) << late.err_text();

    test::wait_until([&] { return std::filesystem::exists(ipc_socket); });
    ASSERT_TRUE(mpv_succeeds(ipc_socket, {"set_property", "pause", true}));
    EXPECT_TRUE(state.wait_for(adapter, [](const json& payload) { return !payload.value("playing", true); }))
        << state.payload();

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
    EXPECT_EQ(player.wait_exit(), 0) << player.err_text();
    EXPECT_TRUE(state.wait_for(adapter, [](const json& payload) { return !payload.value("playing", true); }))
        << state.payload();
    EXPECT_GE(micros(state.payload(), "elapsedTimeMicros"), 9000000) << state.payload();
    EXPECT_EQ(state.payload()["title"], "Tëst Tone");

    EXPECT_TRUE(adapter.running());
    EXPECT_TRUE(adapter.children().empty());
    adapter.signal(SIGTERM);
    EXPECT_EQ(adapter.wait_exit(), 0);
    EXPECT_EQ(adapter.err_text(), "");
    bus.signal(SIGTERM);
    EXPECT_TRUE(bus.wait_exit().has_value());
}

} // namespace
