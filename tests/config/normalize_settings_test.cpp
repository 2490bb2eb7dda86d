/*
 * Checks normalize_settings, which rewrites a loaded version-1 settings value in place against a
 * player registry. Each test parses JSON with settings_from and runs the normaliser through the
 * fixture. It then asserts on the resulting fields and on the log lines the run wrote. The cases
 * cover dropping players the registry lacks, clearing contradictory flags, moving legacy members
 * into their newer form and filling defaults. The last tests check that a second run changes
 * nothing and logs nothing, even after writing and re-reading the text, and that an empty registry
 * empties the maps keyed by registry ids.
 */
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/normalize_settings.h"
#include "support/log_capture.h"
#include "test_players.h"

namespace {

using Settings = SettingsConfigVersion<1>;
using test::settings_from;
using test::settings_text;

// Fixture holding a small registry and a log capture, which every test shares through
// normalized().
class NormalizeSettings : public testing::Test {
protected:
    // Four entries only: ids such as gone, vanished and nobody in the tests are absent here on
    // purpose, so the normaliser treats them as unknown. The flags and lists given to each entry
    // decide which overrides and mappings survive below.
    std::shared_ptr<PlayerManager> registry = test::make_registry({
        test::make_player("spotify", {"com.spotify.client"}, true, true),
        test::make_player("vlc", {"org.videolan.vlc"}, false),
        test::make_player("cider", {"sh.cider.electron"}, true, false, {"apple-music"}),
        test::make_player("apple-music", {"com.apple.Music"}, true, true),
    });

    // Loads the document, normalises it and returns the normalised value with the log it wrote.
    Settings normalized(const std::string& text) {
        Settings settings = settings_from(text);
        // Clearing after loading and before normalising keeps lines written while parsing out of
        // the capture, so assertions see only the normaliser's output.
        log.clear();
        normalize_settings(settings, registry);
        return settings;
    }

    // Receives the log lines that tests read back through contains, count, lines and text.
    test::LogCapture log;
};

// An id missing from the registry is removed from both the players map and the overrides map, with
// one warning per map naming it; known ids stay.
TEST_F(NormalizeSettings, PlayersTheCatalogueLacksAreDroppedWithAnInvariantLine) {
    const auto settings = normalized(R"({"version": 1,
        "players": {"well_known": {"spotify": {"enabled": true}, "gone": {"enabled": true}}},
        "player_overrides": {"well_known": {"vlc": {"show_paused_media": true}, "vanished": {"show_paused_media": true}}}})");
    EXPECT_EQ(settings.players.well_known.count("spotify"), 1u);
    EXPECT_EQ(settings.players.well_known.count("gone"), 0u);
    EXPECT_EQ(settings.player_overrides.well_known.count("vlc"), 1u);
    EXPECT_EQ(settings.player_overrides.well_known.count("vanished"), 0u);
    EXPECT_TRUE(log.contains(
        "WARNING Settings: Invariant violation: Well-known player in settings is unknown: gone"));
    EXPECT_TRUE(log.contains("WARNING Settings: Invariant violation: Well-known player for settings override "
                             "is unknown: vanished"));
}

// force_disabled is cleared whenever enabled is true, for well-known and unknown players alike.
// State compares as enabled, user_modified, force_disabled: vlc goes from true,false,true to
// true,false,false, while spotify, not enabled, keeps its flag.
TEST_F(NormalizeSettings, EnabledPlayersCannotBeForceDisabled) {
    const auto settings = normalized(R"({"version": 1, "players": {
        "well_known": {"vlc": {"enabled": true, "force_disabled": true}, "spotify": {"force_disabled": true}},
        "unknown": [{"identifier": {"interface": "mac_mediaremote", "id": "org.example"},
                     "state": {"enabled": true, "user_modified": true, "force_disabled": true}}]}})");
    EXPECT_EQ(settings.players.well_known.at("vlc"), (Settings::State{true, false, false}));
    EXPECT_EQ(settings.players.well_known.at("spotify"), (Settings::State{false, false, true}));
    // Unknown players are keyed by interface and id, and the warning names them by the id alone.
    EXPECT_EQ(settings.players.unknown.at(test::mac_player("org.example")),
              (Settings::State{true, true, false}));
    EXPECT_TRUE(log.contains("Settings: Invariant violation: Cannot force-disable an enabled player: vlc"));
    EXPECT_TRUE(
        log.contains("Settings: Invariant violation: Cannot force-disable an enabled player: org.example"));
    // Exactly two: spotify's force_disabled is allowed because it is not enabled, so it logs
    // nothing.
    EXPECT_EQ(log.count("Cannot force-disable"), 2);
}

// Overrides the registry forbids for a player are removed, and an override left with no set member
// is removed entirely.
TEST_F(NormalizeSettings, OverridesOfServicesAndEmptyOverrides) {
    const auto settings = normalized(R"({"version": 1, "player_overrides": {"well_known": {
        "spotify": {"show_player_logo": false},
        "apple-music": {"show_media_playing_icon": true, "show_player_logo": true, "show_paused_media": true},
        "vlc": {"show_player_logo": false, "show_media_playing_icon": true},
        "cider": {"show_paused_media": null, "display_type": null}}}})");
    const auto& overrides = settings.player_overrides.well_known;
    // spotify's only member was forbidden and cider held only nulls, so both entries vanish; only
    // spotify's removal is logged.
    EXPECT_EQ(overrides.count("spotify"), 0u);
    EXPECT_EQ(overrides.count("cider"), 0u);
    ASSERT_EQ(overrides.count("apple-music"), 1u);
    EXPECT_FALSE(overrides.at("apple-music").show_media_playing_icon.has_value());
    EXPECT_FALSE(overrides.at("apple-music").show_player_logo.has_value());
    EXPECT_EQ(overrides.at("apple-music").show_paused_media, true);
    EXPECT_EQ(overrides.at("vlc").show_player_logo, false);
    EXPECT_EQ(overrides.at("vlc").show_media_playing_icon, true);
    EXPECT_TRUE(
        log.contains("Settings: Invariant violation: Cannot override player logo setting for spotify"));
    EXPECT_TRUE(
        log.contains("Settings: Invariant violation: Cannot override playing icon setting for apple-music"));
    EXPECT_TRUE(
        log.contains("Settings: Invariant violation: Cannot override player logo setting for apple-music"));
    // Three lines: spotify's logo, and apple-music's icon and logo; vlc keeps both members, and
    // cider's nulls are not violations.
    EXPECT_EQ(log.count("Invariant violation"), 3);
}

// Pairs that cannot both hold keep one and clear the other, the player mapping is pruned and null
// enumerations fall back to defaults, all without a log line.
TEST_F(NormalizeSettings, ExclusiveSwitchesMappingAndEnumerations) {
    const auto settings = normalized(R"({"version": 1,
        "presence": {"single_line": true, "artist_album_line": true,
                     "show_paused_media_timestamp": true, "show_paused_media_duration": true},
        "player_settings": {"spotify_only_show_podcasts": true, "spotify_never_show_podcasts": true,
                            "player_mapping": {"cider": "apple-music", "vlc": "apple-music", "nobody": "spotify",
                                               "spotify": "spotify"}},
        "miscellaneous": {"tray_icon_theme_override": null, "tray_menu_theme_override": "dark"},
        "advanced": {"media_detection": null}})");
    // single_line and artist_album_line were both true, and single_line is the one cleared;
    // likewise show_paused_media_timestamp gives way to duration, and spotify_never_show_podcasts
    // gives way to spotify_only_show_podcasts.
    EXPECT_FALSE(settings.presence.single_line);
    EXPECT_TRUE(settings.presence.artist_album_line);
    EXPECT_FALSE(settings.presence.show_paused_media_timestamp);
    EXPECT_TRUE(settings.presence.show_paused_media_duration);
    EXPECT_TRUE(settings.player_settings.spotify_only_show_podcasts);
    EXPECT_FALSE(settings.player_settings.spotify_never_show_podcasts);
    // Only cider's entry survives, and cider is the only fixture entry built with apple-music in
    // its last list. The entries for vlc, the unknown nobody and spotify mapped to itself are
    // dropped.
    EXPECT_EQ(settings.player_settings.player_mapping,
              (std::unordered_map<std::string, std::string>{{"cider", "apple-music"}}));
    // A null theme becomes System, while an explicit dark value is kept.
    EXPECT_EQ(settings.miscellaneous.tray_icon_theme_override, Settings::AppTheme::System);
    EXPECT_EQ(settings.miscellaneous.tray_menu_theme_override, Settings::AppTheme::Dark);
    EXPECT_EQ(settings.advanced.media_detection, Settings::MediaDetection::SystemInterfaces);
    // None of these corrections counts as an invariant violation, so nothing is logged.
    EXPECT_TRUE(log.lines().empty());
}

// An empty presence object leaves both types unset after parsing, and the normaliser supplies
// ArtistLine and Listening silently.
TEST_F(NormalizeSettings, MissingDisplayAndActivityTypesGetTheirDefaults) {
    const auto settings = normalized(R"({"version": 1, "presence": {}})");
    EXPECT_EQ(settings.presence.display_type, Settings::StatusDisplayType::ArtistLine);
    EXPECT_EQ(settings.presence.activity_type, Settings::ActivityType::Listening);
    EXPECT_TRUE(log.lines().empty());
}

// The old use_player_name member is turned into profile_display_type and then erased, on the
// presence and on each override.
TEST_F(NormalizeSettings, LegacyUsePlayerName) {
    struct Case {
        const char* presence;
        Settings::ProfileStatusDisplayType profile_display_type;
    };
    // true maps to PlayerName and false to MediaType; in the first case display_type is also reset
    // from title_line to ArtistLine.
    for (const auto& c :
         {Case{R"({"use_player_name": true, "display_type": "title_line"})",
               Settings::ProfileStatusDisplayType::PlayerName},
          Case{R"({"use_player_name": false})", Settings::ProfileStatusDisplayType::MediaType}}) {
        SCOPED_TRACE(c.presence);
        const auto settings =
            normalized(std::string(R"({"version": 1, "presence": )") + c.presence +
                       R"(, "player_overrides": {"well_known": {"vlc": {"use_player_name": false}}}})");
        // Checked for both cases, so a presence-level use_player_name ends with ArtistLine in
        // each.
        EXPECT_EQ(settings.presence.display_type, Settings::StatusDisplayType::ArtistLine);
        EXPECT_EQ(settings.presence.profile_display_type, c.profile_display_type);
        EXPECT_FALSE(settings.presence.use_player_name.has_value());
        const auto& vlc = settings.player_overrides.well_known.at("vlc");
        // The override's false is converted to MediaType as well, and its legacy member erased.
        EXPECT_EQ(vlc.profile_display_type, Settings::ProfileStatusDisplayType::MediaType);
        EXPECT_FALSE(vlc.use_player_name.has_value());
    }

    // Without the presence's own legacy member the overrides keep theirs, which is never written.
    const auto settings = normalized(
        R"({"version": 1, "player_overrides": {"well_known": {"vlc": {"use_player_name": true}}}})");
    // The override still holds true in memory after normalising.
    EXPECT_EQ(settings.player_overrides.well_known.at("vlc").use_player_name, true);
    // Since its only set member is not serialised, the vlc override is written as null.
    EXPECT_THAT(settings_text(settings), testing::HasSubstr(R"("well_known": {
      "vlc": null
    })"));
}

// The single old saved_profile is filed into saved_profiles under the activity type that is not
// current, and both legacy members are erased.
TEST_F(NormalizeSettings, LegacyActivityTypeAndSavedProfile) {
    const char* const old_profile = R"({"describe_album": true, "display_type": "title_line"})";
    struct Case {
        const char* listening;
        Settings::ActivityType current;
        Settings::ActivityType saved_under;
    };
    for (const auto& c :
         {Case{"true", Settings::ActivityType::Listening, Settings::ActivityType::Playing},
          Case{"false", Settings::ActivityType::Playing, Settings::ActivityType::Listening}}) {
        SCOPED_TRACE(c.listening);
        const auto settings =
            normalized(std::string(R"({"version": 1, "presence": {"use_listening_activity_type": )") +
                       c.listening + R"(, "saved_profile": )" + old_profile + "}}");
        EXPECT_EQ(settings.presence.activity_type, c.current);
        ASSERT_EQ(settings.presence.saved_profiles.size(), 1u);
        const auto& saved = settings.presence.saved_profiles.at(c.saved_under);
        EXPECT_TRUE(saved.describe_album);
        EXPECT_EQ(saved.display_type, Settings::StatusDisplayType::TitleLine);
        EXPECT_FALSE(settings.presence.use_listening_activity_type.has_value());
        EXPECT_FALSE(settings.presence.saved_profile.has_value());
        // The move itself is silent, unlike the conflicting cases below.
        EXPECT_TRUE(log.lines().empty());
    }

    // When saved_profiles already has an entry for the target type (Playing here), that entry wins
    // and the old profile is discarded with a warning.
    auto both = normalized(std::string(R"({"version": 1, "presence": {"use_listening_activity_type": true,
        "saved_profile": )") +
                           old_profile + R"(, "saved_profiles": {"playing": {"single_line": true}}}})");
    EXPECT_TRUE(both.presence.saved_profiles.at(Settings::ActivityType::Playing).single_line);
    // describe_album came only from the old profile, so false shows the two were not merged.
    EXPECT_FALSE(both.presence.saved_profiles.at(Settings::ActivityType::Playing).describe_album);
    EXPECT_TRUE(
        log.contains("WARNING Settings: Found an old and new saved presence profile for the same activity "
                     "type, discarding the old one"));

    // Without use_listening_activity_type there is no type to file the old profile under, so it is
    // dropped with a warning.
    auto orphan =
        normalized(std::string(R"({"version": 1, "presence": {"saved_profile": )") + old_profile + "}}");
    EXPECT_FALSE(orphan.presence.saved_profile.has_value());
    EXPECT_TRUE(orphan.presence.saved_profiles.empty());
    EXPECT_TRUE(
        log.contains("WARNING Settings: Found an unrecognized old saved presence profile, discarding it"));

    // A saved profile for the current activity type is removed with a warning; profiles for other
    // types stay.
    auto current = normalized(R"({"version": 1, "presence": {"activity_type": "watching",
        "saved_profiles": {"watching": {}, "playing": {}}}})");
    EXPECT_EQ(current.presence.saved_profiles.count(Settings::ActivityType::Watching), 0u);
    EXPECT_EQ(current.presence.saved_profiles.count(Settings::ActivityType::Playing), 1u);
    EXPECT_TRUE(
        log.contains("WARNING Settings: Found a saved profile for the current activity type, discarding it"));
}

// display_type and profile_display_type are brought into agreement, on the presence and on each
// override.
TEST_F(NormalizeSettings, DisplayTypesAreAligned) {
    using D = Settings::StatusDisplayType;
    using P = Settings::ProfileStatusDisplayType;
    const auto settings = normalized(R"({"version": 1,
        "presence": {"display_type": "media_type", "profile_display_type": "player_name"},
        "player_overrides": {"well_known": {
            "vlc": {"profile_display_type": "player_name"},
            "cider": {"display_type": "player_name", "profile_display_type": "media_type"},
            "spotify": {"display_type": "player_name", "profile_display_type": "media_type", "show_paused_media": true},
            "apple-music": {"display_type": "title_line", "profile_display_type": "media_type"}}}})");
    // media_type as display type forces the profile type to MediaType, replacing player_name.
    EXPECT_EQ(settings.presence.profile_display_type, P::MediaType);
    const auto& overrides = settings.player_overrides.well_known;
    // vlc set only a player_name profile type and gains a PlayerName display type.
    EXPECT_EQ(overrides.at("vlc").display_type, D::PlayerName);
    // cider's player_name display type turns its media_type profile type into PlayerName.
    EXPECT_EQ(overrides.at("cider").profile_display_type, P::PlayerName);
    EXPECT_EQ(overrides.at("cider").display_type, D::PlayerName);
    // title_line places no constraint here, so apple-music keeps both values as given.
    EXPECT_EQ(overrides.at("apple-music").display_type, D::TitleLine);
    EXPECT_EQ(overrides.at("apple-music").profile_display_type, P::MediaType);
}

// itunes is folded into apple_music unless apple_music is explicitly false; each row lists the
// input object and the expected apple_music and itunes.
TEST_F(NormalizeSettings, AppleMusicAndItunes) {
    struct Case {
        const char* services;
        bool apple_music;
        bool itunes;
    };
    // {"itunes": true} becomes apple_music true and itunes false, while with apple_music false the
    // itunes flag stays set.
    for (const auto& c : {Case{R"({"itunes": true})", true, false}, Case{R"({})", false, false},
                          Case{R"({"apple_music": true, "itunes": true})", true, false},
                          Case{R"({"apple_music": false, "itunes": true})", false, true},
                          Case{R"({"apple_music": true})", true, false}}) {
        SCOPED_TRACE(c.services);
        const auto settings =
            normalized(std::string(R"({"version": 1, "external_services": )") + c.services + "}");
        EXPECT_EQ(settings.external_services.apple_music, c.apple_music);
        EXPECT_EQ(settings.external_services.itunes, c.itunes);
    }
}

// The input mixes every kind of correction, so it also checks that no rule undoes another's
// result.
TEST_F(NormalizeSettings, SecondRunChangesNothingAndLogsNothing) {
    auto settings = normalized(R"({"version": 1,
        "presence": {"use_player_name": true, "use_listening_activity_type": false,
                     "saved_profile": {"single_line": true}, "saved_profiles": {"listening": {}, "playing": {}},
                     "single_line": true, "artist_album_line": true, "show_paused_media_timestamp": true},
        "players": {"well_known": {"vlc": {"enabled": true, "force_disabled": true}, "gone": {}},
                    "unknown": [{"identifier": {"interface": "web_domain", "id": "example.org"},
                                 "state": {"enabled": true, "force_disabled": true}}]},
        "player_overrides": {"well_known": {"spotify": {"show_player_logo": true, "use_player_name": true},
                                            "vlc": {"use_player_name": false, "display_type": "media_type"},
                                            "gone": {}}},
        "player_settings": {"player_mapping": {"cider": "apple-music", "vlc": "x"},
                            "spotify_only_show_podcasts": true, "spotify_never_show_podcasts": true},
        "miscellaneous": {"tray_icon_theme_override": null},
        "external_services": {"itunes": true}})");
    // The first run must have logged, or the silence asserted below would prove nothing.
    EXPECT_FALSE(log.lines().empty());
    const std::string first = settings_text(settings);

    log.clear();
    normalize_settings(settings, registry);
    // Comparing the text covers every field, including ones no test asserts on directly.
    EXPECT_EQ(settings_text(settings), first);
    EXPECT_TRUE(log.lines().empty()) << log.text();

    // ...also after the file round trip that the application makes between two runs.
    auto reloaded = settings_from(first);
    // log was not cleared again, so the empty check below covers this run as well as the previous
    // one.
    normalize_settings(reloaded, registry);
    EXPECT_EQ(settings_text(reloaded), first);
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

// Calls settings_from and normalize_settings directly because the fixture's registry is not wanted
// here.
TEST_F(NormalizeSettings, AnEmptyCatalogueEmptiesTheCatalogueMaps) {
    auto settings = settings_from(R"({"version": 1, "players": {"well_known": {"spotify": {}}},
        "player_settings": {"player_mapping": {"cider": "apple-music"}}})");
    // A registry with no players makes every well-known id unknown, so both maps end empty.
    normalize_settings(settings, std::make_shared<PlayerManager>());
    EXPECT_TRUE(settings.players.well_known.empty());
    EXPECT_TRUE(settings.player_settings.player_mapping.empty());
}

} // namespace
