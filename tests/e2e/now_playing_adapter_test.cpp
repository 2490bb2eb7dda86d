// The now-playing adapter inside the running program: it outlives being killed from outside, one that
// ignores the termination signal holds nothing up, and what mpv says before it has read a file's tags
// never reaches Discord.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "program_bundle.h"
#include "support/child_process.h"
#include "support/e2e/end_to_end_test.h"

namespace {

using test::e2e::EndToEndTest;
using namespace std::chrono_literals;

// The adapter that the program runs now, if one runs.
std::optional<pid_t> running_adapter(pid_t program) {
    // Walks each child of the program and returns the first whose command line holds
    // SystemMediaAdapter.pl, or nothing when no child matches, as after a kill and before the next
    // start.
    for (const auto child : test::ChildProcess::children_of(program)) {
        std::ifstream file("/proc/" + std::to_string(child) + "/cmdline");
        // The whole of /proc/<pid>/cmdline, whose arguments are separated by NUL bytes; the search
        // still finds the script's name because the name lies inside one argument.
        const std::string command_line((std::istreambuf_iterator<char>(file)),
                                       std::istreambuf_iterator<char>());
        if (command_line.find("SystemMediaAdapter.pl") != std::string::npos) {
            return child;
        }
    }
    return std::nullopt;
}

TEST_F(EndToEndTest, AnAdapterKilledFromOutsideIsStartedAgainAndFollowsThePlayer) {
    auto& mpv = start_player(4);
    auto& program = start_corvala();
    ASSERT_TRUE(wait_for_activity_with({"Track 1", "Artist 1"})) << program.log();

    // Each round kills the running adapter, waits for a new one and then moves mpv on. Kill 1
    // expects Track 2 and kill 3 expects Track 4, so the four started tracks are enough.
    for (int kill = 1; kill <= 3; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        const auto adapter = running_adapter(program.pid());
        ASSERT_TRUE(adapter) << program.log();
        // SIGKILL cannot be caught, so the adapter cannot end itself cleanly; only the program's
        // own restart brings it back.
        ASSERT_EQ(::kill(*adapter, SIGKILL), 0);
        // Started again after 1, 2, then 4 s.
        ASSERT_TRUE(test::wait_until(
            [&] {
                // Only a different pid counts, since the killed pid may still be listed for a
                // moment.
                const auto next = running_adapter(program.pid());
                return next && *next != *adapter;
            },
            10s))
            << program.log();
        // Counted before playlist-next, so that an activity sent before the command cannot satisfy
        // the wait.
        const auto seen = discord->events().size();
        ASSERT_TRUE(mpv.command({"playlist-next"}));
        const auto track = std::to_string(kill + 1);
        EXPECT_TRUE(wait_for_activity_with({"Track " + track, "Artist " + track}, seen)) << program.log();
    }
    // Exactly one warning for each of the three kills.
    EXPECT_EQ(program.log_count("WARNING MediaRemoteAdapter: The adapter was ended by signal 9 (SIGKILL), "
                                "starting it again in "),
              3)
        << program.log();
    EXPECT_EQ(program.log_count("irrecoverable"), 0) << program.log();
}

TEST_F(EndToEndTest, AnAdapterThatIgnoresSigtermHoldsUpNeitherAReloadNorTheEndOfTheProgram) {
    // The bundle's adapter reports mpv's track, then ignores the termination signal.
    start_player(1);
    const auto contents = test::e2e::copy_program_bundle(dir.path());
    // The replaced script makes its output unbuffered, prints one track and then sleeps forever
    // with SIGTERM ignored, so stopping it needs the program's kill.
    std::ofstream(contents / "Resources/SystemMediaAdapter.pl", std::ios::trunc)
        << "$SIG{TERM} = 'IGNORE'; $| = 1;\n"
           R"(print '{"type":"data","diff":false,"payload":{"bundleIdentifier":"io.mpv","playing":true,)"
           R"("title":"Track 1","artist":"Artist 1"}}', "\n";)"
           "\nsleep 1 while 1;\n";
    auto& program =
        start_corvala(default_settings(), {}, returning_user_stats(), contents / "MacOS" / "corvala");
    const std::string killed =
        "WARNING MediaRemoteAdapter: The adapter did not end within 1000 ms of the termination signal "
        "and was killed";
    ASSERT_TRUE(wait_for_activity_with({"Track 1", "Artist 1"})) << program.log();

    auto seen = discord->events().size();
    // SIGUSR1 reloads the program within the same process, and the second "Application startup"
    // line shows that the reload has happened.
    program.signal(SIGUSR1);
    ASSERT_TRUE(program.wait_for_log("INFO Application startup, version", 2)) << program.log();
    EXPECT_TRUE(wait_for_activity_with({"Track 1", "Artist 1"}, seen)) << program.log();
    // The reload stopped the old adapter and had to kill it once.
    EXPECT_EQ(program.log_count(killed), 1) << program.log();

    const auto adapter = running_adapter(program.pid());
    ASSERT_TRUE(adapter) << program.log();
    program.signal(SIGTERM);
    // A 2 s limit leaves room for the 1000 ms grace period that the adapter runs out, and the
    // second kill counted below comes from this exit.
    EXPECT_EQ(program.wait_exit(2s), 0) << program.log();
    const auto log = program.log();
    EXPECT_EQ(program.log_count(killed), 2) << log;
    EXPECT_THAT(log, testing::EndsWith("INFO Application exit\n"));
    // The killed adapter's /proc entry disappears once nothing is left of it.
    EXPECT_TRUE(test::wait_until([&] {
        return !std::filesystem::exists("/proc/" + std::to_string(*adapter));
    })) << "the adapter outlived the program";
}

TEST_F(EndToEndTest, AFilesNameIsNeverSharedBeforeItsTaggedTitle) {
    // A starting mpv names its track after the file until it has read the file's tags. Ten starts,
    // each of its own tagged file.
    std::vector<test::e2e::TrackTags> tags;
    for (int i = 1; i <= 10; ++i) {
        tags.push_back({"Track " + std::to_string(i), "Artist " + std::to_string(i), ""});
    }
    const auto files = test::e2e::make_tracks(tools, dir.path(), tags, 30);
    auto& program = start_corvala();
    // Waits for the adapter before the first player starts, so that it watches each mpv from its
    // first report.
    ASSERT_TRUE(test::wait_until([&] { return running_adapter(program.pid()).has_value(); }))
        << program.log();
    for (std::size_t start = 0; start < files.size(); ++start) {
        const auto seen = discord->events().size();
        // A folder of its own for each player's IPC socket.
        const auto folder = dir / ("player-" + std::to_string(start));
        std::filesystem::create_directories(folder);
        test::e2e::MediaPlayer mpv(tools, bus->address(), folder, {files[start]});
        // The closing quote requires each value to end there: "Track 1\"" cannot match the
        // activity of "Track 10".
        ASSERT_TRUE(wait_for_activity_with({tags[start].title + "\"", tags[start].artist + "\""}, seen))
            << program.log();
    }
    // No event ever carries a file's .flac name, including the ones sent before mpv had read the
    // tags.
    for (const auto& event : discord->events()) {
        EXPECT_EQ(event.dump().find(".flac"), std::string::npos) << event;
    }
}

} // namespace
