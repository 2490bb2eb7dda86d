// The tray application as a user runs it: what mpv plays becomes the Discord activity that arrpc
// receives, the tray shows its menu, signals end or reload the program.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/e2e/end_to_end_test.h"
#include "support/http_answers.h"

namespace {

using test::e2e::EndToEndTest;
using namespace std::chrono_literals;

// The application id expected when the settings name no application of the user's own; the last
// test checks the other case.
constexpr const char* builtin_application = "1100000000000000001";

// Two playlist entries, so that playlist-next has a second track to move to.
TEST_F(EndToEndTest, WhatMpvPlaysIsSharedAndFollowed) {
    auto& mpv = start_player(2);
    auto& program = start_corvala();

    const auto first = wait_for_activity_with({"Track 1", "Artist 1"});
    ASSERT_TRUE(first) << program.log();
    // The first activity carries the built-in id because these settings name no own application.
    EXPECT_EQ((*first)["activity"]["application_id"], builtin_application);

    // Paused media is not shown by default: the activity is cleared (after its delay).
    auto seen = discord->events().size();
    // Each event count is taken before the command is sent, so that count cannot already include
    // events caused by the command.
    ASSERT_TRUE(mpv.command({"set_property", "pause", true}));
    EXPECT_TRUE(wait_for_clear(seen)) << program.log();

    seen = discord->events().size();
    ASSERT_TRUE(mpv.command({"set_property", "pause", false}));
    EXPECT_TRUE(wait_for_activity_with({"Track 1", "Artist 1"}, seen)) << program.log();

    seen = discord->events().size();
    ASSERT_TRUE(mpv.command({"playlist-next"}));
    EXPECT_TRUE(wait_for_activity_with({"Track 2", "Artist 2"}, seen)) << program.log();

    seen = discord->events().size();
    ASSERT_TRUE(mpv.command({"quit"}));
    EXPECT_EQ(mpv.wait_exit(), 0);
    // Quitting mpv leaves no player, so the activity must be cleared after mpv has exited with
    // code 0.
    EXPECT_TRUE(wait_for_clear(seen)) << program.log();
}

TEST_F(EndToEndTest, TheTrayShowsItsMenu) {
    start_player(1);
    auto& program = start_corvala();
    ASSERT_TRUE(wait_for_activity_with({"Track 1"})) << program.log();
    // A count of 0 shows the program found the tray host that the fixture runs.
    EXPECT_EQ(program.log_count("No system tray is available"), 0) << "trayer is the tray";

    // The icon is the program's one visible window; a click opens the menu, a second one.
    std::vector<std::string> icon;
    // Polls until exactly one visible window of the program exists; the lambda also keeps the
    // list, so the failure message can report how many windows were seen.
    ASSERT_TRUE(test::wait_until([&] {
        icon = display->windows(program.pid(), true);
        return icon.size() == 1;
    })) << "visible windows: "
        << icon.size() << "\n"
        << program.log();
    // Clicks with button 1 at 8,8, inside the icon window.
    ASSERT_TRUE(display->click(icon.front(), 8, 8, 1));
    std::vector<std::string> visible;
    ASSERT_TRUE(test::wait_until([&] {
        visible = display->windows(program.pid(), true);
        // At least two windows: the icon plus whatever the menu maps.
        return visible.size() >= 2;
    }));
    // Drawn by now: the menu maps its window once it has painted it.
    test::wait_until([] { return false; }, 300ms);
    const auto shot = screenshot_path("tray-menu");
    ASSERT_TRUE(display->screenshot(shot));
    // More than 1000 bytes rules out an empty capture file.
    EXPECT_GT(std::filesystem::file_size(shot), 1000u);
    ASSERT_TRUE(display->key("Escape"));
    // Escape closes the menu, and the count must fall back to the icon's single window.
    EXPECT_TRUE(test::wait_until([&] { return display->windows(program.pid(), true).size() == 1; }));
}

TEST_F(EndToEndTest, SigtermEndsTheProgramPromptlyWhileTheLiveServerHangs) {
    // The catalogue download waits for an answer that does not come in time.
    test::Gate gate;
    // Every GET to the live server is held at the gate; the 404 is only sent once the gate is
    // opened.
    live->get(".*", gate.hold(test::answer(404, "", "text/plain")));
    start_player(1);
    auto& program = start_corvala();
    ASSERT_TRUE(wait_for_activity_with({"Track 1"})) << program.log();
    // One held request shows the catalogue download is pending when the signal is sent.
    ASSERT_TRUE(gate.wait_arrivals(1));

    const auto seen = discord->events().size();
    program.signal(SIGTERM);
    // Exit code 0 within 2 s, while the request is still held, shows the pending download does not
    // hold up shutdown.
    EXPECT_EQ(program.wait_exit(2s), 0) << program.log();
    // The gate opens only after the exit, so the request stays pending for the whole shutdown.
    gate.open();
    EXPECT_TRUE(wait_for_clear(seen, 5s));
    const auto log = program.log();
    EXPECT_THAT(log, testing::HasSubstr("INFO Exit requested by signal 15"));
    EXPECT_THAT(log, testing::HasSubstr("INFO Application exiting"));
    // EndsWith requires the final exit line to be the last thing the program logged.
    EXPECT_THAT(log, testing::EndsWith("INFO Application exit\n"));
    EXPECT_TRUE(std::filesystem::exists(program.data_dir() / "stats.json"));
}

TEST_F(EndToEndTest, SigtermEndsTheProgramWhileAnUrgentNewsPopupWouldAskBeforeItCloses) {
    // Urgent news pops up at start and asks for confirmation whenever something closes it.
    const auto banner = dir / "banner.png";
    // A 700 by 140 picture, served below as the news banner.
    test::e2e::make_picture(tools, banner, "0xa03030", 700, 140);
    live->get("/banner.png", test::answer(200, test::read_file(banner), "image/png"));
    // One published popup news item; its urgent text is the question asked when the popup is
    // closed.
    const nlohmann::json news{{"news",
                               {{{"id", 9},
                                 {"meta", {{"published", true}, {"popup", true}}},
                                 {"shortTitle", {{"en", "Urgent"}}},
                                 {"title", {{"en", "Urgent news"}}},
                                 {"content", {{"en", "Read this before you close it."}}},
                                 {"banner", {{"en", live->base_url() + "/banner.png"}}},
                                 {"urgent", {{"en", "Really close it?"}}}}}}};
    live->get("/v1/static/news.min.json", test::answer(200, news.dump()));
    start_player(1);
    auto& program = start_corvala();
    // The regex is anchored, so only a visible window titled exactly News counts.
    ASSERT_TRUE(test::wait_until([&] { return !display->visible_windows_named("^News$").empty(); }))
        << program.log();

    program.signal(SIGTERM);
    // Exit code 0 within 2 s although the popup would ask for confirmation before closing.
    EXPECT_EQ(program.wait_exit(2s), 0) << program.log();
    EXPECT_THAT(program.log(), testing::EndsWith("INFO Application exit\n"));
}

TEST_F(EndToEndTest, AReloadHappensInTheSameProcess) {
    start_player(1);
    auto& program = start_corvala();
    ASSERT_TRUE(wait_for_activity_with({"Track 1"})) << program.log();

    const auto seen = discord->events().size();
    program.signal(SIGUSR1);
    // The startup line must be logged a second time, which shows startup ran again after SIGUSR1.
    ASSERT_TRUE(program.wait_for_log("INFO Application startup, version 2.3.2", 2)) << program.log();
    // The same process object still reports running, so no new process was started.
    EXPECT_TRUE(program.running()) << "the same process, built again";
    EXPECT_TRUE(wait_for_activity_with({"Track 1"}, seen)) << program.log();
    // Exactly one reload request is logged for the one signal sent.
    EXPECT_EQ(program.log_count("INFO Reload requested by signal"), 1);
}

TEST_F(EndToEndTest, TheUsersOwnDiscordApplicationGreetsDiscordEveryTime) {
    const std::string own = "1234567890123456789";
    auto& mpv = start_player(2);
    // The extra settings key names the user's own Discord application.
    auto& program = start_corvala(default_settings(R"("default_discord_application_id": ")" + own + R"(")"));
    const auto first = wait_for_activity_with({"Track 1"});
    ASSERT_TRUE(first) << program.log();
    EXPECT_EQ((*first)["activity"]["application_id"], own);
    const auto seen = discord->events().size();
    ASSERT_TRUE(mpv.command({"playlist-next"}));
    const auto second = wait_for_activity_with({"Track 2"}, seen);
    ASSERT_TRUE(second) << program.log();
    EXPECT_EQ((*second)["activity"]["application_id"], own);

    // client_ids holds the id of every handshake, including any made when the track changed; each
    // must be the user's id and never the built-in one.
    const auto handshakes = discord->client_ids();
    ASSERT_FALSE(handshakes.empty());
    for (const auto& id : handshakes) {
        EXPECT_EQ(id, own);
    }
}

TEST_F(EndToEndTest, WithoutADisplayTheProgramSharesAndSaysThereIsNoTray) {
    start_player(1);
    test::e2e::CorvalaOptions options;
    // The options are filled by hand instead of through start_corvala: home, runtime dir, bus,
    // environment, settings and stats are set, but no display.
    options.home = dir / "home";
    options.runtime_dir = dir / "run";
    options.bus_address = bus->address();
    options.environment = environment;
    options.settings = default_settings();
    options.stats = returning_user_stats();
    corvala = std::make_unique<test::e2e::CorvalaProcess>(options);
    ASSERT_TRUE(wait_for_activity_with({"Track 1"})) << corvala->log();
    // The activity is still shared while the no-tray message is logged exactly once.
    EXPECT_EQ(corvala->log_count("INFO No system tray is available: the tray icon is not shown"), 1);
}

} // namespace
