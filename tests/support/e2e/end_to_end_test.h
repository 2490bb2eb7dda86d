#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "support/discord/arrpc_peer.h"
#include "support/e2e/corvala_process.h"
#include "support/e2e/desktop.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace test::e2e {

// The real program as a user runs it: on a private session bus, under Xvfb with trayer as the tray,
// with arrpc as the Discord client and a live server on loopback (over TLS, answering nothing
// useful: the program never reaches the internet). Tests and benchmarks start the player and the
// program; stop() ends them all. Other suites add their own services to `live` or their own servers
// and point the program at them with `environment`.
class Session {
public:
    // Brings up the bus, the display with its tray, arrpc and the live server. Throws
    // std::runtime_error naming what is missing or did not start.
    void start();
    void stop();

    // Settings that share mpv, which the catalogue does not share by default.
    static std::string default_settings(const std::string& more_members = "");
    // Statistics of a user who has run this version before: no first-start window, no "What's new?",
    // no reminders.
    static std::string returning_user_stats();

    // Tagged tracks "Track <n>" by "Artist <n>" on "Album <n>", played by mpv.
    MediaPlayer& start_player(int tracks, int seconds = 60);
    // mpv playing these tracks, made in `folder` (the session's folder when empty).
    MediaPlayer& start_player(const std::vector<TrackTags>& tags, int seconds,
                              const std::filesystem::path& folder = {});
    // Starts the program (`binary`, or the one of this build), with settings.json and stats.json as
    // given (by default: sharing mpv's media, as a returning user) and the session's environment plus
    // `more`.
    CorvalaProcess& start_corvala(const std::optional<std::string>& settings = default_settings(),
                                  const std::map<std::string, std::string>& more = {},
                                  const std::optional<std::string>& stats = returning_user_stats(),
                                  const std::filesystem::path& binary = {});
    // Ends the program with SIGTERM and returns its exit status, none when it did not end in time.
    std::optional<int> stop_corvala(std::chrono::milliseconds timeout = default_timeout);

    // Waits for an activity whose JSON holds every text, from the `from`th event on.
    std::optional<nlohmann::json>
    wait_for_activity_with(const std::vector<std::string>& texts, std::size_t from = 0,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits for a cleared activity, from the `from`th event on.
    bool wait_for_clear(std::size_t from, std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // Where screenshots go: the build folder, kept for people to look at.
    static std::filesystem::path screenshot_path(const std::string& name);

    // The running program's tray icon: the small window named after it that trayer embedded.
    std::optional<std::string> tray_icon() const;
    // Clicks the tray icon until the menu opens (a click can be lost while a window of the program
    // is just being mapped or the last menu is just being taken down) and returns the menu's
    // window; none when there is no icon or no menu opened.
    std::optional<std::string> open_tray_menu() const;

    Tools tools;
    TempDir dir;
    std::unique_ptr<SessionBus> bus;
    std::unique_ptr<VirtualDisplay> display;
    std::unique_ptr<ArrpcPeer> discord;
    std::unique_ptr<HttpServer> live;
    std::map<std::string, std::string> environment;
    std::unique_ptr<MediaPlayer> player;
    std::unique_ptr<CorvalaProcess> corvala;
    std::vector<TrackTags> tracks;
};

// The GoogleTest fixture of a session, with a watchdog that ends a test that hangs.
class EndToEndTest : public ::testing::Test, public Session {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    std::unique_ptr<Watchdog> m_watchdog;
};

} // namespace test::e2e
