/*
 * Tests how the application takes in events from the media pipeline and from consumers. Calls made
 * on other threads are only posted, and they take effect in arrival order when the main thread's
 * event loop turns, updating the current media, the tray status and the tooltip. EventsTest builds
 * an application with a UI and a pipeline but no media origin, so the tests feed events
 * themselves, and settle() drains the posted work. Further tests check which detections count,
 * that work posted after the loop has ended never runs, and how the presence switch changes the
 * status and the saved settings.
 */
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <QAction>
#include <QSystemTrayIcon>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "definitions/hook_ids.h"
#include "ui/tray_menu.h"

namespace {

using test::app::ApplicationTest;

// Builds a media item reported through the Mac media interface by the given player bundle id, with
// artist Band and a fixed duration argument of 60000.
std::shared_ptr<const Media> media(const std::string& title, const std::string& player, bool playing = true) {
    return std::make_shared<const Media>(
        media::MediaSource(media::MediaPlayer(MediaInterface::MacMediaRemote, player)),
        MediaMetadata(title, "Band"), playing, 60000);
}

class EventsTest : public ApplicationTest {
protected:
    void SetUp() override {
        ApplicationTest::SetUp();
        make_app();
        // The player catalogue is loaded first so the detection test can match the io.mpv and
        // org.videolan.vlc bundle ids to catalogue players.
        app->load_players(true);
        app->init_ui();
        // No origin: the tests report themselves.
        app->settings_manager()->value().advanced.media_detection =
            SettingsConfigVersion<1>::MediaDetection::None;
        app->initialize_pipeline();
        // Presence is switched on without saving. ThePresenceSwitchIsSavedAndShown relies on this:
        // a later set_presence_state(true, false) leaves the saved enabled flag unchanged.
        app->set_presence_state(true, false);
    }

    std::string status() const { return app->tray_menu()->status_action()->text().toStdString(); }

    // Lets the posted work run: it is queued behind a marker posted last.
    void settle() {
        bool done = false;
        // done lives on this stack frame, so the wait must see the marker run before returning;
        // the ASSERT fails the test if the wait times out.
        app->post([&] { done = true; });
        ASSERT_TRUE(test::wait_until([&] { return done; }));
    }
};

TEST_F(EventsTest, ConsumerEventsApplyOnTheMainThreadInTheOrderTheyCame) {
    std::thread consumer([this] {
        app->on_connected();
        app->on_media_active(media("Song", "io.mpv"));
    });
    // After the join, both calls have returned on the other thread, yet the status still shows the
    // first text, which shows they only queued their work.
    consumer.join();
    EXPECT_EQ(status(), "Waiting for Discord") << "nothing runs before the main thread turns";
    settle();
    EXPECT_TRUE(app->discord_connected());
    ASSERT_NE(app->current_media(), nullptr);
    EXPECT_EQ(status(), "Song by Band");
    EXPECT_EQ(app->tray_icon()->toolTip().toStdString(), "Corvala\nSong\nBand");

    // A media event followed at once by a clear must end with no media, because the clear takes
    // effect after the media in arrival order; the tooltip then falls back to the bare application
    // name.
    std::thread clears([this] {
        app->on_media_active(media("Next", "io.mpv"));
        app->on_media_cleared();
    });
    clears.join();
    settle();
    EXPECT_EQ(app->current_media(), nullptr);
    EXPECT_EQ(status(), "Waiting for media playback");
    EXPECT_EQ(app->tray_icon()->toolTip().toStdString(), "Corvala");

    std::thread away([this] { app->on_disconnected(); });
    away.join();
    settle();
    EXPECT_EQ(status(), "Waiting for Discord");
}

TEST_F(EventsTest, OnlyPlayingMediaOfCataloguePlayersCountAsDetected) {
    pipeline::MediaView view;
    // Three entries: one playing from a catalogue player, one paused, and one from a bundle id
    // outside the catalogue. Only the first may count, keyed as mpv.
    view.emplace(nullptr, media("Song", "io.mpv"));
    view.emplace(nullptr, media("Paused", "org.videolan.vlc", false));
    view.emplace(nullptr, media("Unknown", "org.example.unknown"));
    std::thread pipeline_thread([&] { app->on_media_detected(view); });
    pipeline_thread.join();
    settle();
    const auto& detected = *app->last_detection();
    EXPECT_TRUE(detected.contains("mpv"));
    EXPECT_FALSE(detected.contains("vlc"));
    EXPECT_EQ(detected.size(), 1u);
}

// This test uses the plain fixture, so run_app starts and ends the event loop itself. After it
// returns, both a direct post and a media event must be dropped, even when events are pumped
// afterwards.
TEST_F(ApplicationTest, WorkPostedAfterTheEventLoopEndedNeverRuns) {
    test::app::write_data_file("settings.json",
                               test::app::settings_json(R"("advanced": {"media_detection": "none"})"));
    run_app();
    bool ran = false;
    app->post([&] { ran = true; });
    app->on_media_active(media("Late", "io.mpv"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    EXPECT_EQ(app->current_media(), nullptr);
}

TEST_F(EventsTest, ThePresenceSwitchIsSavedAndShown) {
    app->on_connected();
    app->on_media_active(media("Song", "io.mpv"));
    settle();
    // Switching off with saving clears the current media and shows the disabled state in both the
    // status line and the unchecked presence action.
    app->set_presence_state(false, true);
    EXPECT_EQ(app->current_media(), nullptr);
    EXPECT_EQ(status(), "Click to enable");
    EXPECT_EQ(app->tray_menu()->presence_action()->text().toStdString(), "Presence disabled");
    EXPECT_FALSE(app->tray_menu()->presence_action()->isChecked());
    EXPECT_EQ(nlohmann::json::parse(test::app::read_data_file("settings.json"))["enabled"], false);

    // Switching back on without saving brings back the waiting status but leaves settings.json as
    // the earlier save wrote it.
    app->set_presence_state(true, false);
    EXPECT_EQ(status(), "Waiting for media playback") << "still connected, nothing shown yet";
    EXPECT_EQ(nlohmann::json::parse(test::app::read_data_file("settings.json"))["enabled"], false)
        << "not persisted";
}

} // namespace
