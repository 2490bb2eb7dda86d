// Every control of every page, operated once, against the files that the saves write.

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include "../url_catcher.h"
#include "settings_window_harness.h"

namespace {

using test::Settings;

// name labels the step through SCOPED_TRACE, and act performs it. The lists name the path prefixes
// that must change and are the only ones allowed to change.
struct Step {
    const char* name;
    std::function<void()> act;
    // Paths of the settings (and statistics) that the step may and must change. A path also covers
    // the leaves below it, and the container that becomes non-empty above it.
    std::vector<std::string> settings;
    // Left empty by most steps, which therefore require stats.json to be unchanged.
    std::vector<std::string> stats = {};
};

// A path matches a prefix when it equals it, lies below it, or lies above it.
// "player_overrides/well_known/mpv/show_player_logo" is covered by
// "player_overrides/well_known/mpv". A new container "player_overrides/well_known/mpv" is covered
// by "player_overrides/well_known/mpv/activity_type". The added "/" keeps "presence/single_line"
// from covering "presence/single_line_x".
bool covered(const std::string& path, const std::vector<std::string>& expected) {
    return std::any_of(expected.begin(), expected.end(), [&](const std::string& prefix) {
        return path == prefix || path.starts_with(prefix + "/") || prefix.starts_with(path + "/");
    });
}

// The check runs both ways: each changed path must be covered, and each expected prefix must cover
// at least one change. An empty list therefore forbids any change.
void expect_changes(const std::set<std::string>& changed, const std::vector<std::string>& expected,
                    const char* document) {
    for (const auto& path : changed) {
        EXPECT_TRUE(covered(path, expected)) << document << " changed " << path;
    }
    for (const auto& prefix : expected) {
        // Each prefix is tested alone, so one changed path cannot satisfy a prefix it does not
        // fall under.
        EXPECT_TRUE(std::any_of(changed.begin(), changed.end(),
                                [&](const std::string& path) { return covered(path, {prefix}); }))
            << document << " kept " << prefix;
    }
}

class SettingsWindowWalk : public testing::Test {
protected:
    // The fixture fixes a known document, writes both files as the baseline for the first step's
    // diff, and then opens the window with a news entry whose button the last step clicks.
    SettingsWindowWalk() {
        Settings& settings = harness.settings();
        settings.presence.describe_artist = true;
        settings.presence.describe_album = true;
        // spotify and cider start with the first flag true and vlc with the second. These are the
        // entries the Discord steps expect "Disable all players by default" and "Reset to default"
        // to touch.
        settings.players.well_known = {
            {"spotify", {true, false, false}},
            {"cider", {true, false, false}},
            {"mpv", {false, false, false}},
            {"vlc", {false, true, false}},
        };
        // Each bundle is recorded as discovered with the bundle as its name, which gives the mpv,
        // Spotify, Spotube, Deezer and Apple Music tabs the walk visits.
        for (const char* bundle : {"io.mpv", "com.spotify.client", "oss.krtirtho.spotube", "com.deezer.deezer-desktop",
                                   "com.apple.Music"}) {
            harness.stats().discovered_players.push_back({MediaInterface::MacMediaRemote, bundle, bundle});
        }
        harness.detected = {"mpv"};
        // Both files are written before the window opens, so saved_settings() and saved_stats()
        // have something to compare against.
        harness.save_all();
        auto options = harness.options();
        auto news = std::make_shared<NewsEntryInfo>();
        news->id = 3;
        news->short_title = "News";
        news->buttons = {{"Read", "Read", "https://example.org/news", false}};
        options.latest_news = news;
        harness.open(options);
    }

    void run(const std::vector<Step>& steps) {
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            // The comparison uses the saved files, so a change that is only made in memory counts
            // as no change.
            const auto settings_before = harness.saved_settings();
            const auto stats_before = harness.saved_stats();
            step.act();
            // Saves and rebuilds that the action posted must land before the files are read again.
            test::settle();
            expect_changes(test::changed_paths(settings_before, harness.saved_settings()), step.settings,
                           "settings.json");
            expect_changes(test::changed_paths(stats_before, harness.saved_stats()), step.stats, "stats.json");
        }
    }

    // A click on a control of the page currently shown.
    std::function<void()> click(const QString& text) {
        // The check box is looked up when the step runs, against whatever page holds then, so page
        // must be set before run().
        return [this, text] { test::check_box(page, text)->click(); };
    }

    test::SettingsWindowHarness harness;
    test::UrlCatcher browser;
    QWidget* page = nullptr;
};

TEST_F(SettingsWindowWalk, EveryControlChangesItsOwnKeysAndWhatNormalisationCouplesToThem) {
    // The language step expects no change, because only Apply stores the language.
    page = harness.show_category("General");
    run({
        {"choosing a language waits for Apply",
         [&] { test::choose(test::combo_box(page, "Deutsch"), "Deutsch"); },
         {}},
        {"Apply", [&] { test::push_button(page, "Apply")->click(); }, {"language"}},
        {"tray icon theme",
         [&] { test::choose(test::combo_box_after(page, "Tray icon theme"), "Dark"); },
         {"miscellaneous/tray_icon_theme_override"}},
        {"app theme",
         [&] { test::choose(test::combo_box_after(page, "App theme"), "Light"); },
         {"miscellaneous/tray_menu_theme_override"}},
        {"update popups", click("Notify when a new version is available"), {"miscellaneous/show_update_popups"}},
        {"changelog popups",
         click("See what's new when launching a new version"),
         {"miscellaneous/show_first_launch_changelog"}},
        {"news popups", click("Notify about news from the developer"), {"miscellaneous/show_news_popups"}},
        {"View changelog", [&] { test::push_button(page, "View changelog")->click(); }, {}},
        {"View the latest news", [&] { test::push_button(page, "View the latest news")->click(); }, {}},
    });
    EXPECT_EQ(harness.reloads, 1);
    // Over the General steps, the theme callback ran twice and the reload callback once.
    EXPECT_EQ(harness.theme_updates, 2);
    EXPECT_EQ(harness.reopens, 1); // the app theme only
    EXPECT_EQ(harness.changelog_views, 1);
    EXPECT_EQ(harness.news_requests, 1);

    page = harness.show_category("Discord");
    // "Disable all" flips only the players that were enabled, spotify and cider, and turning it
    // back flips them again. Reset to default clears the user_modified marks on mpv and vlc.
    run({
        {"Enable presence", click("Enable presence"), {"enabled"}},
        {"Disable all players by default",
         click("Disable all players by default"),
         {"disable_all_players_by_default", "players/well_known/spotify/enabled", "players/well_known/cider/enabled"}},
        {"and on again",
         click("Disable all players by default"),
         {"disable_all_players_by_default", "players/well_known/spotify/enabled", "players/well_known/cider/enabled"}},
        {"a player's row",
         [&] { test::player_row_check(page, "mpv")->click(); },
         {"players/well_known/mpv/enabled", "players/well_known/mpv/user_modified"}},
        {"Reset to default",
         [&] { test::push_button(page, "Reset to default")->click(); },
         {"players/well_known/mpv/enabled", "players/well_known/mpv/user_modified",
          "players/well_known/vlc/user_modified"}},
    });
    // Exactly one toggle, to false, so presence was on before the click.
    EXPECT_EQ(harness.presence_toggles, std::vector<bool>{false});

    page = harness.show_tab("General");
    // Changing the activity type also rewrites keys that normalisation couples to it. Switching
    // back changes them again against the file the previous step saved.
    run({
        {"activity type",
         [&] { test::choose(test::combo_box(page, "Watching"), "Watching"); },
         {"presence/activity_type", "presence/saved_profiles", "presence/display_type", "presence/describe_artist",
          "presence/describe_album"}},
        {"activity type back",
         [&] { test::choose(test::combo_box(page, "Watching"), "Listening"); },
         {"presence/activity_type", "presence/saved_profiles", "presence/display_type", "presence/describe_artist",
          "presence/describe_album"}},
        {"display text",
         [&] { test::choose(test::combo_box(page, "Title line"), "Title line"); },
         {"presence/display_type"}},
        {"profile display text beside a title line",
         [&] { test::choose(test::combo_box_after(page, "Profile display text"), "Media type"); },
         {"presence/profile_display_type"}},
        {"display text coupled to the profile's",
         [&] { test::choose(test::combo_box(page, "Title line"), "Player name"); },
         {"presence/display_type", "presence/profile_display_type"}},
        {"single line",
         click("Show the song title and artist on a single line"),
         {"presence/single_line", "presence/describe_artist"}},
        {"artist and album line",
         click("Show the artist and album on a single line"),
         {"presence/artist_album_line", "presence/single_line", "presence/describe_album"}},
        {"swap", click("Swap the order of the song title and artist"), {"presence/swap_title_and_artist"}},
        {"artist prefix", click("Prefix the artist name with \"by\""), {"presence/describe_artist"}},
        {"album prefix", click("Prefix the album name with \"on\""), {"presence/describe_album"}},
        {"album name",
         click("Show the album name"),
         {"presence/show_album_name", "presence/artist_album_line"}},
        {"album without artist",
         click("Show the album name when the artist is missing"),
         {"presence/show_album_with_empty_artist"}},
        {"playback information", click("Show playback information"), {"presence/show_playback_duration"}},
        {"no song information", click("Do not show any song information"), {"presence/show_no_song_information"}},
        {"paused media", click("Show paused media in your status"), {"presence/show_paused_media"}},
        {"paused icon", click("Show a paused icon when music is paused"), {"presence/show_media_paused_icon"}},
        {"pause timer",
         click("Show for how long media is paused"),
         {"presence/show_paused_media_timestamp", "presence/show_paused_media_duration"}},
        {"frozen progress bar",
         click("Freeze the progress bar for paused media"),
         {"presence/show_paused_media_timestamp", "presence/show_paused_media_duration"}},
        {"playing icon",
         click("Show a playing icon when music is playing"),
         {"presence/show_media_playing_icon"}},
        {"player logo", click("Show the logo of the media player"), {"presence/show_player_logo"}},
        {"branding", click("Show \"Get this status\" in the presence"), {"presence/show_branding"}},
        {"song link button",
         click("Display the \"Listen to this song\" button as \"Play on ...\""),
         {"presence/show_alternative_song_link_button"}},
        {"placeholder",
         [&] { test::choose(test::combo_box(page, "CD"), "CD"); },
         {"presence/no_cover_placeholder"}},
    });

    page = harness.show_tab("mpv");
    // Each player's keys live under its override entry; "Reset all" may touch anything below it.
    const std::string mpv = "player_overrides/well_known/mpv";
    // Removing the player changes nothing further in settings.json, only discovered_players in
    // stats.json.
    run({
        {"player activity type",
         [&] { test::choose(test::combo_box(page, "Watching"), "Playing"); },
         {mpv + "/activity_type"}},
        {"player display text, coupled",
         [&] { test::choose(test::combo_box(page, "Title line"), "Media type"); },
         {mpv + "/display_type", mpv + "/profile_display_type"}},
        {"reset of the display text",
         [&] { test::reset_button_of(test::combo_box(page, "Title line"))->click(); },
         {mpv + "/display_type", mpv + "/profile_display_type"}},
        {"player profile display text",
         [&] { test::choose(test::combo_box_after(page, "Profile display text"), "Media type"); },
         {mpv + "/profile_display_type", mpv + "/display_type"}},
        {"player paused media", click("Show paused media in your status"), {mpv + "/show_paused_media"}},
        {"player playing icon",
         click("Show a playing icon when music is playing"),
         {mpv + "/show_media_playing_icon"}},
        {"player logo", click("Show the logo of the media player"), {mpv + "/show_player_logo"}},
        {"reset of the logo",
         [&] { test::reset_button_of(test::check_box(page, "Show the logo of the media player"))->click(); },
         {mpv + "/show_player_logo"}},
        {"Reset all", [&] { test::push_button(page, "Reset all")->click(); }, {mpv}},
        {"Remove player", [&] { test::push_button(page, "Remove player")->click(); }, {}, {"discovered_players"}},
    });

    page = harness.show_tab("Spotify");
    // Spotify's options are stored under player_settings, not under the player's override entry.
    run({
        {"only podcasts", click("Only show podcasts in your status"), {"player_settings/spotify_only_show_podcasts"}},
        {"never podcasts",
         click("Never show podcasts"),
         {"player_settings/spotify_never_show_podcasts", "player_settings/spotify_only_show_podcasts"}},
        {"podcast name",
         click("Always show \"a Podcast\" when listening to podcasts"),
         {"player_settings/spotify_always_use_podcast_activity_name"}},
        {"advertisements", click("Try to filter out advertisements"), {"player_settings/spotify_filter_advertisements"}},
    });
    page = harness.show_tab("Deezer");
    run({
        {"Deezer podcast name",
         click("Always show \"a Podcast\" when listening to podcasts"),
         {"player_settings/deezer_always_use_podcast_activity_name"}},
        {"Deezer advertisements",
         click("Try to filter out advertisements"),
         {"player_settings/deezer_filter_advertisements"}},
    });
    page = harness.show_tab("Apple Music");
    run({
        {"split artist and album",
         click("Split the artist and album name"),
         {"player_settings/apple_music_split_album_artist"}},
    });
    page = harness.show_tab("Spotube");
    run({
        {"display as", click("Display as \"Spotify\""), {"player_settings/player_mapping/spotube"}},
    });

    page = harness.show_category("Services");
    // Turning on always-local covers also changes the upload setting, as its expected paths show.
    run({
        {"upload covers", click("Upload cover images from media players"), {"features/proxy_cover_images"}},
        {"always local covers",
         click("Always use local cover images"),
         {"features/always_proxy_cover_images", "features/proxy_cover_images"}},
        {"TIDAL", click("Use the TIDAL API, when listening to TIDAL"), {"external_services/tidal"}},
        {"Deezer", click("Use the Deezer API, when listening to Deezer"), {"external_services/deezer"}},
        {"Spotify", click("Use the Spotify API, when listening to Spotify"), {"external_services/spotify"}},
        {"Apple Music",
         click("Use the Apple Music API, when listening to Apple Music"),
         {"external_services/apple_music"}},
        {"iTunes",
         click("Use the iTunes API, when listening to Apple Music"),
         {"external_services/itunes", "external_services/apple_music"}},
        {"additional artists", click("Get additional artists"), {"music_api_configuration/get_additional_artists"}},
        {"album covers", click("Get album cover images"), {"music_api_configuration/get_album_covers"}},
        {"animated covers",
         click("Get animated album covers (experimental)"),
         {"music_api_configuration/get_animated_album_covers"}},
        {"guess album", click("Guess the album when it's missing"), {"music_api_configuration/guess_album"}},
        {"country code", click("Send your country code"), {"music_api_configuration/localize_results"}},
    });

    page = harness.show_category("Advanced");
    run({
        {"media detection",
         [&] {
             // The radio button is found by its text, and only that one is clicked.
             for (auto* radio : page->findChildren<QRadioButton*>()) {
                 if (radio->text() == "Use AppleScript automation") {
                     radio->click();
                 }
             }
         },
         {"advanced/media_detection"}},
    });

    // Showing the News page alone writes the last-read news id into stats.json; its button opens a
    // link and saves nothing.
    run({
        {"News", [&] { page = harness.show_category("News"); }, {}, {"last_read_news_id_in_settings"}},
        {"a news button", [&] { test::push_button(page, "Read")->click(); }, {}},
    });
    // The URL reaches the catcher, not a real browser.
    EXPECT_EQ(browser.urls(), QStringList{"https://example.org/news"});
}

} // namespace
