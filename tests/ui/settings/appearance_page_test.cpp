/*
 * Checks the Appearance section of the settings window through SettingsWindowHarness. The General
 * tab edits the global presence settings, while each detected player gets its own tab whose
 * choices are stored as overrides in player_overrides.well_known. A reset button beside each row
 * drops one override, Reset all drops all of a player's overrides, and Remove player forgets the
 * tab and the detection. Most clicks are followed by test::settle before the stored settings or
 * the widgets are checked.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>

#include <gtest/gtest.h>

#include "settings_window_harness.h"
#include "support/log_capture.h"

namespace {

using test::Settings;
using ActivityType = Settings::ActivityType;
using DisplayType = Settings::StatusDisplayType;
using ProfileDisplayType = Settings::ProfileStatusDisplayType;

// Collects the title of every group box under the page, in the order findChildren returns them.
QStringList group_titles(QWidget* page) {
    QStringList titles;
    for (auto* box : page->findChildren<QGroupBox*>()) {
        titles << box->title();
    }
    return titles;
}

QStringList check_box_texts(QWidget* root) {
    QStringList texts;
    for (auto* box : root->findChildren<QCheckBox*>()) {
        texts << box->text();
    }
    return texts;
}

// Returns the group box with this title, or records a test failure and returns nullptr.
QGroupBox* group(QWidget* page, const QString& title) {
    for (auto* box : page->findChildren<QGroupBox*>()) {
        if (box->title() == title) {
            return box;
        }
    }
    ADD_FAILURE() << "no group " << title.toStdString();
    return nullptr;
}

// The fixture registers seven discovered players before any window opens, so each can get an
// appearance tab.
class AppearancePage : public testing::Test {
protected:
    AppearancePage() {
        for (const char* bundle : {"io.mpv", "com.spotify.client", "com.deezer.deezer-desktop", "com.apple.Music",
                                   "oss.krtirtho.spotube", "sh.cider.electron", "org.example.rhythm"}) {
            // The bundle id fills both remaining fields of the discovered player. Later checks
            // match on platform_id.
            harness.stats().discovered_players.push_back({MediaInterface::MacMediaRemote, bundle, bundle});
        }
        harness.save_all(); // normalised, as at start-up: listening, artist line
    }

    // Returns a player's override record, or nullptr when there is none; the tests use this to see
    // that a save removed an empty record.
    Settings::PlayerOverride* record(const std::string& id) {
        auto& overrides = harness.settings().player_overrides.well_known;
        const auto it = overrides.find(id);
        return it == overrides.end() ? nullptr : &it->second;
    }

    test::SettingsWindowHarness harness;
};

TEST_F(AppearancePage, TheGeneralTabHasEveryGroupAndNoReset) {
    harness.open();
    QWidget* page = harness.show_tab("General");
    EXPECT_EQ(group_titles(page), (QStringList{"Presence", "Song information", "Paused media", "Offline players",
                                               "Buttons", "Miscellaneous"}));
    // Every push button on the General tab is hidden, so it offers no per-row reset.
    for (auto* button : page->findChildren<QPushButton*>()) {
        EXPECT_FALSE(button->isVisibleTo(page)) << button->text().toStdString();
    }
    // Untranslated texts show their arguments.
    EXPECT_TRUE(check_box_texts(page).contains("Prefix the artist name with \"by\""));
    EXPECT_TRUE(check_box_texts(page).contains("Show \"Get this status\" in the presence"));
    EXPECT_TRUE(check_box_texts(page).contains("Display the \"Listen to this song\" button as \"Play on ...\""));
    // Rows are found by the text they currently show. The activity box shows Listening, with
    // Watching and Playing at indexes 1 and 2.
    QComboBox* activity = test::combo_box(page, "Listening");
    EXPECT_EQ(activity->itemText(1), "Watching");
    EXPECT_EQ(activity->itemText(2), "Playing");
    // The box currently showing CD must also offer the logo option by its text.
    EXPECT_GE(test::combo_box(page, "CD")->findText("Corvala logo"), 0);
    bool explained = false;
    // Only the General tab explains that the offline settings skip streaming services.
    for (auto* label : group(page, "Offline players")->findChildren<QLabel*>()) {
        explained = explained || label->text() == "These settings do not apply to streaming services";
    }
    EXPECT_TRUE(explained);
}

TEST_F(AppearancePage, PlayerTabsShowTheirOwnGroups) {
    // Captures the warning about a player mapped to an id the catalogue lacks.
    test::LogCapture log;
    harness.open();
    struct Case {
        QString tab;
        QStringList groups;
        QStringList options; // the check boxes of "Individual settings"
    };
    // The first tab has no "Individual settings" group, and only some tabs list "Offline players".
    // The options of each tab are compared in order.
    const Case cases[] = {
        {"mpv", {"Presence", "Paused media", "Offline players"}, {}},
        {"Spotify",
         {"Individual settings", "Presence", "Paused media"},
         {"Only show podcasts in your status", "Never show podcasts",
          "Always show \"a Podcast\" when listening to podcasts", "Try to filter out advertisements"}},
        {"Deezer",
         {"Individual settings", "Presence", "Paused media"},
         {"Always show \"a Podcast\" when listening to podcasts", "Try to filter out advertisements"}},
        {"Apple Music", {"Individual settings", "Presence", "Paused media"}, {"Split the artist and album name"}},
        {"Spotube",
         {"Individual settings", "Presence", "Paused media", "Offline players"},
         {"Display as \"Spotify\"", "Display as \"Deezer\""}},
        // Catalogue names are plain text: "&" is no mnemonic marker.
        {"Cider",
         {"Individual settings", "Presence", "Paused media", "Offline players"},
         {"Display as \"Apple Music\"", "Display as \"<b>Rock</b> && Roll\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tab.toStdString());
        QWidget* page = harness.show_tab(c.tab);
        EXPECT_EQ(group_titles(page), c.groups);
        if (!c.options.empty()) {
            EXPECT_EQ(check_box_texts(group(page, "Individual settings")), c.options);
        }
        if (c.groups.contains("Offline players")) {
            // On a player tab the "Offline players" group carries no explanatory label.
            EXPECT_EQ(group(page, "Offline players")->findChildren<QLabel*>().size(), 0);
        }
        // Every player tab offers both "Reset all" and "Remove player".
        EXPECT_NE(test::push_button(page, "Reset all"), nullptr);
        EXPECT_NE(test::push_button(page, "Remove player"), nullptr);
    }
    // The catalogue name keeps its markup as literal text in the tab caption, with its & doubled.
    EXPECT_TRUE(harness.tab_captions().contains("<b>Rock</b> && Roll"));
    EXPECT_TRUE(log.contains("WARNING Player spotube represents a player that does not exist: ghost"));

    // The rows of a service's tab stay in step (its offline rows were never built).
    harness.show_tab("Spotify");
    // Syncing while a service tab is shown must not touch the offline rows that tab never built.
    // The test passes if this runs without a failure.
    harness.window()->sync();
    test::settle();
}

TEST_F(AppearancePage, AChoiceInAPlayerTabOverridesOneSettingUntilReset) {
    harness.open();
    QWidget* page = harness.show_tab("mpv");
    QCheckBox* paused = test::check_box(page, "Show paused media in your status");
    QComboBox* activity = test::combo_box(page, "Listening");
    // reset_button_of finds the reset button of a row. It starts hidden because this player has no
    // override yet.
    QPushButton* reset = test::reset_button_of(activity);
    EXPECT_FALSE(reset->isVisibleTo(page));

    // Each change writes only its own field into the record, so display_type stays unset.
    paused->click();
    test::choose(activity, "Watching");
    ASSERT_NE(record("mpv"), nullptr);
    EXPECT_EQ(record("mpv")->activity_type, ActivityType::Watching);
    EXPECT_EQ(record("mpv")->show_paused_media, true);
    EXPECT_FALSE(record("mpv")->display_type.has_value());
    EXPECT_TRUE(reset->isVisibleTo(page));
    // Choices on a player tab never change the global presence settings.
    EXPECT_EQ(harness.settings().presence.activity_type, ActivityType::Listening) << "no profile swap for a player";

    // Resetting the activity clears that field only and shows the global Listening again, while
    // the paused-media override stays.
    reset->click();
    test::settle();
    ASSERT_NE(record("mpv"), nullptr);
    EXPECT_FALSE(record("mpv")->activity_type.has_value());
    EXPECT_EQ(record("mpv")->show_paused_media, true);
    EXPECT_EQ(activity->currentText(), "Listening");
    EXPECT_FALSE(reset->isVisibleTo(page));

    // Resetting the last override empties the record, which the save removes.
    test::reset_button_of(paused)->click();
    test::settle();
    EXPECT_EQ(record("mpv"), nullptr);
    // With the override gone, the box shows the global value, which is off.
    EXPECT_FALSE(paused->isChecked());
    EXPECT_FALSE(test::reset_button_of(paused)->isVisibleTo(page));
}

TEST_F(AppearancePage, ResettingADisplayTextAlsoResetsTheTextItIsCoupledTo) {
    struct Case {
        const char* name;
        std::optional<DisplayType> display;
        std::optional<ProfileDisplayType> profile;
        bool reset_profile_row; // else the display row
        std::optional<DisplayType> display_after;
        std::optional<ProfileDisplayType> profile_after;
    };
    // A display reset always drops the profile text. A profile reset also drops a PlayerName or
    // MediaType display but keeps an artist or title line.
    const Case cases[] = {
        {"display reset drops the profile text", DisplayType::TitleLine, ProfileDisplayType::MediaType, false,
         std::nullopt, std::nullopt},
        {"profile reset drops a player-name display", DisplayType::PlayerName, ProfileDisplayType::PlayerName, true,
         std::nullopt, std::nullopt},
        {"profile reset drops a media-type display", DisplayType::MediaType, ProfileDisplayType::MediaType, true,
         std::nullopt, std::nullopt},
        {"profile reset keeps an artist line", DisplayType::ArtistLine, ProfileDisplayType::MediaType, true,
         DisplayType::ArtistLine, std::nullopt},
        {"profile reset keeps a title line", DisplayType::TitleLine, ProfileDisplayType::PlayerName, true,
         DisplayType::TitleLine, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& mpv = harness.settings().player_overrides.well_known["mpv"];
        // The record is rebuilt for each case and the window reopened so the page reflects it.
        // show_paused_media keeps the record non-empty after the reset, so record never returns
        // nullptr here.
        mpv = {};
        mpv.show_paused_media = true;
        mpv.display_type = c.display;
        mpv.profile_display_type = c.profile;
        harness.open();
        QWidget* page = harness.show_tab("mpv");
        // The profile box is found after its label text, and the display box by its current text.
        QWidget* row = c.reset_profile_row ? static_cast<QWidget*>(test::combo_box_after(page, "Profile display text"))
                                           : test::combo_box(page, "Title line");
        test::reset_button_of(row)->click();
        test::settle();
        ASSERT_NE(record("mpv"), nullptr);
        EXPECT_EQ(record("mpv")->display_type, c.display_after);
        EXPECT_EQ(record("mpv")->profile_display_type, c.profile_after);
    }
}

TEST_F(AppearancePage, TheGeneralProfileTextCarriesAPlayerNameOrMediaTypeDisplayText) {
    harness.open();
    QWidget* page = harness.show_tab("General");
    QComboBox* display = test::combo_box(page, "Title line");
    QComboBox* profile = test::combo_box_after(page, "Profile display text");

    // Choosing "Media type" as profile text while the display is "Player name" also switches the
    // stored and shown display to "Media type".
    test::choose(display, "Player name");
    test::choose(profile, "Media type");
    EXPECT_EQ(harness.settings().presence.display_type, DisplayType::MediaType);
    EXPECT_EQ(display->currentText(), "Media type");

    // With a "Title line" display, the profile text is stored as chosen and the display stays.
    test::choose(display, "Title line");
    test::choose(profile, "Player name");
    EXPECT_EQ(harness.settings().presence.display_type, DisplayType::TitleLine);
    EXPECT_EQ(harness.settings().presence.profile_display_type, ProfileDisplayType::PlayerName);
}

TEST_F(AppearancePage, EachActivityTypeKeepsItsOwnSongInformation) {
    harness.open();
    QWidget* page = harness.show_tab("General");
    QComboBox* activity = test::combo_box(page, "Listening");
    QCheckBox* single_line = test::check_box(page, "Show the song title and artist on a single line");
    QComboBox* display = test::combo_box(page, "Title line");

    // Song information is kept per activity type. Watching, used for the first time, starts from
    // the defaults, and switching back restores Listening's choices.
    single_line->click();
    test::choose(display, "Title line");
    test::choose(activity, "Watching");
    EXPECT_FALSE(single_line->isChecked()) << "a type used for the first time starts from the defaults";
    EXPECT_EQ(display->currentText(), "Player name");

    // This swap is stored for Watching only, as the trip back to Listening and again to Watching
    // shows.
    test::check_box(page, "Swap the order of the song title and artist")->click();
    test::choose(activity, "Listening");
    EXPECT_TRUE(single_line->isChecked());
    EXPECT_EQ(display->currentText(), "Title line");
    EXPECT_FALSE(test::check_box(page, "Swap the order of the song title and artist")->isChecked());

    test::choose(activity, "Watching");
    EXPECT_TRUE(test::check_box(page, "Swap the order of the song title and artist")->isChecked());
}

TEST_F(AppearancePage, AnOverrideEqualToTheGlobalValueStillOffersReset) {
    // Overrides equal to the global values still count as overrides. Reset shows for both set
    // fields but not for the unset paused-media one.
    harness.settings().player_overrides.well_known["mpv"].show_player_logo = true;
    harness.settings().player_overrides.well_known["mpv"].activity_type = ActivityType::Listening;
    harness.open();
    QWidget* page = harness.show_tab("mpv");
    EXPECT_TRUE(test::reset_button_of(test::check_box(page, "Show the logo of the media player"))->isVisibleTo(page));
    EXPECT_TRUE(test::reset_button_of(test::combo_box(page, "Listening"))->isVisibleTo(page));
    EXPECT_FALSE(
        test::reset_button_of(test::check_box(page, "Show paused media in your status"))->isVisibleTo(page));
}

TEST_F(AppearancePage, SpotifyPodcastSwitchesAreNeverBothOn) {
    harness.open();
    QWidget* page = harness.show_tab("Spotify");
    QCheckBox* only = test::check_box(page, "Only show podcasts in your status");
    QCheckBox* never = test::check_box(page, "Never show podcasts");

    // Checking "only" after "never" makes the save clear "never", and checking "never" again
    // clears "only", so at most one stays on.
    never->click();
    test::settle();
    only->click(); // the save's normalisation turns "never" off
    test::settle();
    EXPECT_TRUE(only->isChecked());
    EXPECT_FALSE(never->isChecked());

    never->click();
    test::settle();
    EXPECT_FALSE(only->isChecked());
    EXPECT_TRUE(never->isChecked());
}

TEST_F(AppearancePage, AtMostOneDisplayAsChoice) {
    harness.open();
    QWidget* page = harness.show_tab("Spotube");
    QCheckBox* spotify = test::check_box(page, "Display as \"Spotify\"");
    QCheckBox* deezer = test::check_box(page, "Display as \"Deezer\"");
    const auto& mapping = harness.settings().player_settings.player_mapping;

    // Checking the second choice unchecks the first and maps the player to the second target.
    // Unchecking it then erases the player's mapping entry.
    spotify->click();
    test::settle();
    deezer->click();
    test::settle();
    EXPECT_FALSE(spotify->isChecked());
    EXPECT_TRUE(deezer->isChecked());
    EXPECT_EQ(mapping.at("spotube"), "deezer");

    deezer->click();
    test::settle();
    EXPECT_FALSE(mapping.contains("spotube"));
}

TEST_F(AppearancePage, ResetAllDropsThePlayersOverridesOnly) {
    harness.settings().player_overrides.well_known["spotify"].activity_type = ActivityType::Playing;
    harness.settings().player_overrides.well_known["spotify"].show_paused_media = true;
    // This player setting lives outside the override record and must survive Reset all.
    harness.settings().player_settings.spotify_only_show_podcasts = true;
    harness.open();
    QWidget* page = harness.show_tab("Spotify");
    QComboBox* activity = test::combo_box(page, "Listening");
    QCheckBox* paused = test::check_box(page, "Show paused media in your status");
    ASSERT_EQ(activity->currentText(), "Playing");

    test::push_button(page, "Reset all")->click();
    test::settle();
    // Reset all removes the whole record, so every row shows the global value with its reset
    // button hidden.
    EXPECT_EQ(record("spotify"), nullptr);
    EXPECT_EQ(activity->currentText(), "Listening");
    EXPECT_FALSE(paused->isChecked());
    EXPECT_FALSE(test::reset_button_of(activity)->isVisibleTo(page));
    EXPECT_FALSE(test::reset_button_of(paused)->isVisibleTo(page));
    EXPECT_TRUE(harness.settings().player_settings.spotify_only_show_podcasts);
}

TEST_F(AppearancePage, RemovePlayerForgetsTheTabAndTheDetection) {
    harness.settings().player_overrides.well_known["apple-music"].show_paused_media = true;
    harness.open();
    // The override record gives the second tab a reason to exist besides detection. The third tab
    // sits at index 2, with the tab before it at index 1.
    ASSERT_EQ(harness.tab_captions().mid(0, 3), (QStringList{"General", "Apple Music", "Cider"}));

    // Baseline for the settings save counter, which must not move when the removed player has no
    // override record.
    const int saves = harness.settings_saves;
    // Removing a tab selects the tab before it and saves the statistics once.
    test::push_button(harness.show_tab("Cider"), "Remove player")->click();
    test::settle();
    EXPECT_EQ(harness.appearance_tabs()->currentIndex(), 1) << "the tab before it";
    EXPECT_EQ(harness.stats_saves, 1);
    EXPECT_EQ(harness.settings_saves, saves) << "no override record, nothing to save";

    // Removing a player that has a record deletes the record. The tab before it is General, at
    // index 0.
    test::push_button(harness.show_tab("Apple Music"), "Remove player")->click();
    test::settle();
    EXPECT_EQ(harness.appearance_tabs()->currentIndex(), 0) << "General";
    EXPECT_EQ(record("apple-music"), nullptr);
    EXPECT_FALSE(harness.tab_captions().contains("Apple Music"));
    EXPECT_FALSE(harness.tab_captions().contains("Cider"));
    for (const auto& player : harness.stats().discovered_players) {
        EXPECT_NE(player.platform_id, "com.apple.Music");
        EXPECT_NE(player.platform_id, "sh.cider.electron");
    }
    // Seven players were discovered, and two removals leave five in the saved statistics.
    EXPECT_EQ(harness.saved_stats()["discovered_players"].size(), 5u);

    // The next window has no tab for them either.
    harness.open();
    EXPECT_FALSE(harness.tab_captions().contains("Apple Music"));
    // The remaining tabs still edit their own players.
    test::check_box(harness.show_tab("mpv"), "Show paused media in your status")->click();
    test::settle();
    // After the removals, a remaining tab still writes to its own player's record.
    EXPECT_EQ(record("mpv")->show_paused_media, true);
}

} // namespace
