#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "definitions/origins/applescript_media_origin.h"
#include "platform/apple_events.h"
#include "platform/workspace.h"
#include "support/simulated_players.h"
#include "ui/tray_menu.h"

namespace {

using test::app::ApplicationTest;
using namespace std::chrono_literals;

using Sources = std::vector<std::pair<pipeline::OriginPtr, pipeline::SourcePtr>>;

media::MediaPlayer player(const std::string& id, const std::string& name) {
    return media::MediaPlayer(MediaInterface::MacMediaRemote, id, name);
}

// Spotify and Apple Music installed and running, automated by the origin the settings choose.
class AutomationTest : public ApplicationTest {
protected:
    void SetUp() override {
        ApplicationTest::SetUp();
        spotify->launch(4101);
        music->launch(4102);
        make_tray_app();
        app->settings_manager()->value().advanced.media_detection =
            SettingsConfigVersion<1>::MediaDetection::AppleScriptAutomation;
        app->initialize_pipeline();
        ASSERT_NE(app->automation_origin(), nullptr);
    }

    void TearDown() override {
        ApplicationTest::TearDown();
        platform::Workspace::shared().reset();
        for (auto* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox*>(widget) != nullptr) {
                delete widget;
            }
        }
        platform::scripting::simulation::reset();
    }

    Sources report(const std::vector<media::MediaPlayer>& players) const {
        Sources result;
        const pipeline::OriginPtr origin = app->automation_origin();
        for (const auto& p : players) {
            result.emplace_back(origin, std::make_shared<const media::MediaSource>(p));
        }
        return result;
    }

    void store_state(const std::string& id, SettingsConfigVersion<1>::State state) {
        app->settings_manager()->value().players.well_known[id] = state;
        app->ui_update_players();
    }

    SettingsConfigVersion<1>::State state(const std::string& id) {
        return app->settings_manager()->value().players.well_known.at(id);
    }

    std::shared_ptr<platform::scripting::simulation::SimulatedApplication> spotify =
        test::players::install_spotify();
    std::shared_ptr<platform::scripting::simulation::SimulatedApplication> music =
        test::players::install_apple_music();
};

TEST_F(AutomationTest, OneReportsAnswersAreKeptForEachPlayer) {
    store_state("spotify", {true, false, false});
    store_state("apple-music", {true, false, false});
    // The denial comes last: it answers the check that started first.
    spotify->set_automation_permission(platform::apple_events::event_not_permitted, 100ms);
    music->set_automation_permission(platform::apple_events::no_error);

    app->ui_on_sources_detected(
        report({player(test::players::spotify, "Spotify"), player(test::players::apple_music, "Music")}));
    ASSERT_TRUE(test::wait_until([&] {
        return log().find(
                   "Automation permission was explicitly denied: Disabled player com.spotify.client") !=
               std::string::npos;
    }));
    EXPECT_EQ(state("spotify"), (SettingsConfigVersion<1>::State{false, false, true}));
    EXPECT_EQ(state("apple-music"), (SettingsConfigVersion<1>::State{true, false, false}));

    // Granted again: the player that the program switched off comes back, one the user switched off
    // does not.
    store_state("apple-music", {false, true, false});
    spotify->set_automation_permission(platform::apple_events::no_error);
    app->ui_on_sources_detected(
        report({player(test::players::spotify, "Spotify"), player(test::players::apple_music, "Music")}));
    ASSERT_TRUE(test::wait_until([&] {
        return log().find(
                   "Automation permission was explicitly granted: Enabled player com.spotify.client") !=
               std::string::npos;
    }));
    EXPECT_EQ(state("spotify"), (SettingsConfigVersion<1>::State{true, false, false}));
    EXPECT_EQ(state("apple-music"), (SettingsConfigVersion<1>::State{false, true, false}));
}

TEST_F(AutomationTest, ADeniedSwitchOnExplainsItselfWithTheEscapedName) {
    // The name the player reports is learned and shown: as text, never as markup.
    app->ui_on_sources_detected(report({player(test::players::spotify, "Spot<i>ify</i> & Co")}));
    store_state("spotify", {false, true, false});
    app->save_settings();
    const auto saved = test::app::read_data_file("settings.json");
    spotify->set_automation_permission(platform::apple_events::event_not_permitted);

    const auto row = app->tray_menu()->player_section().at(2);
    row->trigger(); // the user checks it
    EXPECT_FALSE(row->isChecked()) << "unchecked until the answer allows it";

    QMessageBox* hint = nullptr;
    ASSERT_TRUE(test::wait_until([&] {
        for (auto* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) {
                hint = box;
            }
        }
        return hint != nullptr;
    }));
    EXPECT_EQ(hint->windowTitle().toStdString(), "Automation permission denied");
    QString text;
    for (const auto* label : hint->findChildren<QLabel*>()) {
        text += label->text();
    }
    EXPECT_THAT(text.toStdString(), testing::HasSubstr("\"Spot&lt;i&gt;ify&lt;/i&gt; &amp; Co\""));
    EXPECT_THAT(log(),
                testing::HasSubstr(
                    "WARNING AppleScript: Automation permission explicitly denied: Cannot enable player "
                    "com.spotify.client"));
    EXPECT_FALSE(row->isChecked());
    EXPECT_EQ(test::app::read_data_file("settings.json"), saved);
    EXPECT_FALSE(state("spotify").enabled);
}

TEST_F(AutomationTest, AnAllowedSwitchOnIsStored) {
    app->ui_on_sources_detected(report({player(test::players::apple_music, "Music")}));
    store_state("apple-music", {false, true, false});
    music->set_automation_permission(platform::apple_events::event_would_require_user_consent);
    const auto row = app->tray_menu()->player_section().at(2);
    row->trigger();
    ASSERT_TRUE(test::wait_until([&] { return state("apple-music").enabled; }));
    EXPECT_TRUE(row->isChecked());
    EXPECT_EQ(nlohmann::json::parse(test::app::read_data_file(
                  "settings.json"))["players"]["well_known"]["apple-music"]["enabled"],
              true);
}

} // namespace
