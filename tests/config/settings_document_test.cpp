/*
 * Tests the version-1 settings document: writing a SettingsConfigVersion<1> to text with
 * test::settings_text, reading text back with test::settings_from, and the helpers that act on a
 * loaded value. Many tests compare whole written text with default_settings_text, so the writer's
 * key order, indentation and defaults are pinned exactly. A parameterised table pairs malformed or
 * odd inputs with either a substring of the thrown message or a load that must succeed. The other
 * tests cover lenient reading (unknown keys, groups of the wrong type, enumerations outside their
 * tables), the legacy application id and "other" player map, saved presence profiles, and where
 * player states are stored.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/settings_config_version.h"
#include "support/log_capture.h"
#include "test_players.h"
#include "util/exception.h"

namespace {

using Settings = SettingsConfigVersion<1>;
using test::settings_from;
using test::settings_text;
using testing::HasSubstr;
using namespace std::string_literals;

// Exact writer output for a default-constructed Settings: two-space indentation, unset optionals
// written as null and empty maps as {}. Because tests compare whole strings, any change to a
// default value, member order or spacing must be copied here.
const char* const default_settings_text = R"({
  "version": 1,
  "experimental": {
    "presence_update_limiter_count": null,
    "presence_update_limiter_time_frame": null
  },
  "language": null,
  "enabled": true,
  "disable_all_players_by_default": false,
  "default_discord_application_id": null,
  "presence": {
    "show_branding": true,
    "show_player_logo": true,
    "show_paused_media": false,
    "show_paused_media_duration": true,
    "show_paused_media_timestamp": false,
    "show_media_playing_icon": false,
    "show_media_paused_icon": true,
    "swap_title_and_artist": false,
    "single_line": false,
    "artist_album_line": false,
    "display_type": null,
    "profile_display_type": "player_name",
    "activity_type": null,
    "describe_artist": false,
    "describe_album": false,
    "show_album_name": true,
    "show_playback_duration": true,
    "show_no_song_information": false,
    "no_cover_placeholder": "player_logo",
    "show_album_with_empty_artist": true,
    "show_alternative_song_link_button": true,
    "saved_profiles": {}
  },
  "features": {
    "proxy_cover_images": true,
    "always_proxy_cover_images": false
  },
  "external_services": {
    "tidal": true,
    "deezer": true,
    "spotify": true,
    "apple_music": null,
    "itunes": false,
    "musicbrainz": false
  },
  "music_api_configuration": {
    "get_additional_artists": true,
    "get_album_covers": true,
    "get_animated_album_covers": false,
    "guess_album": true,
    "localize_results": true
  },
  "miscellaneous": {
    "show_update_popups": true,
    "show_first_launch_changelog": true,
    "tray_icon_theme_override": "system",
    "tray_menu_theme_override": "system",
    "show_news_popups": true,
    "autostart": null
  },
  "advanced": {
    "media_detection": "system_interfaces"
  },
  "player_settings": {
    "spotify_filter_advertisements": true,
    "spotify_always_use_podcast_activity_name": false,
    "spotify_only_show_podcasts": false,
    "spotify_never_show_podcasts": false,
    "apple_music_split_album_artist": true,
    "deezer_filter_advertisements": true,
    "deezer_always_use_podcast_activity_name": false,
    "player_mapping": {}
  },
  "player_overrides": {
    "well_known": {}
  },
  "players": {
    "well_known": {},
    "unknown": []
  }
})";

TEST(SettingsDocument, DefaultValueIsWrittenExactly) {
    // A default-constructed value must write byte for byte as the expected text.
    EXPECT_EQ(settings_text(Settings{}), default_settings_text);
}

TEST(SettingsDocument, OnlyVersionLoadsTheCompleteDefault) {
    // Each member missing from the input takes its default, so a document holding only the version
    // reads as the full default and writes the same text.
    EXPECT_EQ(settings_text(settings_from(R"({"version": 1})")), default_settings_text);
}

TEST(SettingsDocument, EveryMemberSurvivesARoundTrip) {
    // Moves members in every group away from their defaults, so a reader or writer that drops or
    // misreads one of them changes the re-written text.
    Settings settings;
    settings.experimental.presence_update_limiter_count = 5;
    // A negative time frame shows that the sign survives the read.
    settings.experimental.presence_update_limiter_time_frame = -20;
    // emplace fills the outer optional; "1234" is all decimal digits, so discord_application_id()
    // later returns it rather than the default.
    settings.default_discord_application_id.emplace("1234");
    settings.enabled = false;
    settings.disable_all_players_by_default = true;
    settings.language = "pt_BR";
    auto& presence = settings.presence;
    presence.show_branding = false;
    presence.show_paused_media = true;
    presence.single_line = true;
    presence.display_type = Settings::StatusDisplayType::TitleLine;
    presence.profile_display_type = Settings::ProfileStatusDisplayType::MediaType;
    presence.activity_type = Settings::ActivityType::Watching;
    presence.no_cover_placeholder = Settings::CoverPlaceholder::BrandLogo;
    Settings::PresenceProfile profile;
    profile.describe_album = true;
    profile.display_type = Settings::StatusDisplayType::ArtistLine;
    // A profile saved under Playing while the active type is Watching; the written form keys it by
    // the activity type's name.
    presence.saved_profiles[Settings::ActivityType::Playing] = profile;
    settings.features.always_proxy_cover_images = true;
    settings.external_services.apple_music = false;
    settings.external_services.musicbrainz = true;
    settings.music_api_configuration.guess_album = false;
    settings.miscellaneous.tray_icon_theme_override = Settings::AppTheme::Dark;
    settings.miscellaneous.autostart = true;
    settings.advanced.media_detection = Settings::MediaDetection::AppleScriptAutomation;
    settings.player_settings.spotify_only_show_podcasts = true;
    settings.player_settings.player_mapping = {{"cider", "apple-music"}, {"plexamp", "plex"}};
    Settings::PlayerOverride player_override;
    player_override.show_paused_media = false;
    player_override.activity_type = Settings::ActivityType::Listening;
    settings.player_overrides.well_known["spotify"] = player_override;
    // Each State is three booleans; the two well-known entries use different patterns, so a
    // swapped member shows up in the text.
    settings.players.well_known["spotify"] = {true, true, false};
    settings.players.well_known["vlc"] = {false, false, true};
    // Two unknown players with different interfaces, both keyed by identifier rather than by name.
    settings.players.unknown[test::mac_player("org.example.player")] = {true, true, false};
    settings.players.unknown[{MediaInterface::WebDomain, "example.org"}] = {false, true, false};

    const std::string text = settings_text(settings);
    const Settings read = settings_from(text);
    // Comparing the re-written text with the first text checks every member at once; the checks
    // below compare a few values directly so a failure names them.
    EXPECT_EQ(settings_text(read), text);
    EXPECT_EQ(read.presence.saved_profiles.at(Settings::ActivityType::Playing), profile);
    EXPECT_EQ(read.players.unknown.at(test::mac_player("org.example.player")),
              (Settings::State{true, true, false}));
    // The custom id set above is returned instead of the default.
    EXPECT_EQ(read.discord_application_id(), "1234");
}

TEST(SettingsDocument, WriterOrderOfGroupsAndMembers) {
    Settings settings;
    Settings::PresenceProfile profile;
    profile.show_album_name = true;
    settings.presence.saved_profiles[Settings::ActivityType::Watching] = profile;
    Settings::PlayerOverride player_override;
    player_override.activity_type = Settings::ActivityType::Playing;
    player_override.show_paused_media = true;
    settings.player_overrides.well_known["vlc"] = player_override;
    settings.player_overrides.well_known["mpv"] = Settings::PlayerOverride{};
    settings.players.unknown[test::mac_player("org.example")] = {true, false, false};

    // ordered_json keeps keys in the order they appear in the text, so the lists and dumps below
    // show the writer's own order rather than a sorted one.
    const auto json = nlohmann::ordered_json::parse(settings_text(settings));
    std::vector<std::string> keys;
    for (const auto& item : json.items()) {
        keys.push_back(item.key());
    }
    // Top-level groups follow a fixed order that is not alphabetical, with version first.
    EXPECT_THAT(keys, testing::ElementsAre("version", "experimental", "language", "enabled",
                                           "disable_all_players_by_default", "default_discord_application_id",
                                           "presence", "features", "external_services",
                                           "music_api_configuration", "miscellaneous", "advanced",
                                           "player_settings", "player_overrides", "players"));
    // A saved profile is written with its members in alphabetical order. Members left unset on a
    // default-constructed PresenceProfile come out false or null; for example
    // show_playback_duration is false here, though the presence group's default is true.
    EXPECT_EQ(json["presence"]["saved_profiles"].dump(),
              R"({"watching":{"artist_album_line":false,"describe_album":false,"describe_artist":false,)"
              R"("display_type":null,"profile_display_type":null,"show_album_name":true,)"
              R"("show_no_song_information":false,"show_playback_duration":false,"single_line":false,)"
              R"("swap_title_and_artist":false}})");
    // Overrides come out in key order (mpv before vlc). An override with nothing set is written as
    // null, and a set one lists only its set members, show_paused_media before activity_type.
    EXPECT_EQ(json["player_overrides"].dump(),
              R"({"well_known":{"mpv":null,"vlc":{"show_paused_media":true,"activity_type":"playing"}}})");
    // Unknown players are written as an array of identifier/state pairs, and the state here holds
    // only enabled and user_modified.
    EXPECT_EQ(json["players"]["unknown"].dump(),
              R"([{"identifier":{"interface":"mac_mediaremote","id":"org.example"},)"
              R"("state":{"enabled":true,"user_modified":false}}])");
}

TEST(SettingsDocument, NonAsciiTextIsWrittenAsRawUtf8) {
    Settings settings;
    // UTF-8 text both in a value and in a map key.
    settings.language = "日本語";
    settings.players.well_known["ö-player"] = {};
    const std::string text = settings_text(settings);
    EXPECT_THAT(text, HasSubstr("\"language\": \"日本語\""));
    EXPECT_THAT(text, HasSubstr("\"ö-player\""));
    EXPECT_EQ(settings_from(text).language, "日本語");
}

TEST(SettingsDocument, InvalidUtf8MakesWritingFail) {
    Settings settings;
    // The byte \xff never occurs in valid UTF-8, so this string cannot be written as JSON text.
    settings.language = std::string("bad \xff text");
    // Writing must throw the JSON library's type_error rather than produce a document, and its
    // message must name the bad byte.
    EXPECT_THAT([&] { settings_text(settings); },
                testing::ThrowsMessage<nlohmann::json::type_error>(HasSubstr("invalid UTF-8 byte")));
}

struct BadInput {
    const char* name;
    // A std::string rather than a char pointer, so rows can hold NUL bytes and be built at run
    // time.
    std::string text;
    const char* error; // null: loads
};

class SettingsBadInput : public testing::TestWithParam<BadInput> {};

// Rows with an expected error must throw an exception whose message contains that substring; rows
// without one must load without throwing.
TEST_P(SettingsBadInput, FailsWithTheDocumentsErrorOrLoads) {
    const auto& input = GetParam();
    if (input.error == nullptr) {
        EXPECT_NO_THROW(settings_from(input.text));
        return;
    }
    try {
        settings_from(input.text);
        // FAIL() records the failure and returns from the test body without throwing, so the catch
        // below does not swallow it.
        FAIL() << "loaded";
    } catch (const std::exception& e) {
        // Only a substring is matched, so library messages keep their own prefixes, such as error
        // ids.
        EXPECT_THAT(e.what(), HasSubstr(input.error));
    }
}

// Builds {"version": 1, "unknown": ...} with depth opening and then depth closing brackets; depth
// 2 gives [[]]. The key is not a settings member, so the load must parse the nesting and then drop
// it.
std::string deeply_nested(int depth) {
    return R"({"version": 1, "unknown": )" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsBadInput,
    testing::Values(
        BadInput{"Empty", "", "parse_error"}, BadInput{"WhiteSpace", "  \n ", "parse_error"},
        BadInput{"NotJson", "version = 1", "parse_error"},
        BadInput{"TrailingText", R"({"version": 1} {})", "parse_error"},
        BadInput{"RootArray", "[1]", "cannot use operator[] with a string argument with array"},
        BadInput{"RootString", R"("version")", "cannot use operator[] with a string argument with string"},
        BadInput{"NoVersion", "{}", "key 'version' not found"},
        BadInput{"VersionString", R"({"version": "1"})", "type must be number, but is string"},
        BadInput{"VersionNull", R"({"version": null})", "type must be number, but is null"},
        BadInput{"Version2", R"({"version": 2})", "settings version mismatch"},
        BadInput{"Version3", R"({"version": 3})", "invalid value for settings version field"},
        BadInput{"Version0", R"({"version": 0})", "invalid value for settings version field"},
        BadInput{"VersionNegative", R"({"version": -1})", "invalid value for settings version field"},
        BadInput{"VersionHugeFloat", R"({"version": 1e300})", "invalid value for settings version field"},
        BadInput{"VersionTrue", R"({"version": true})", nullptr},
        BadInput{"VersionFloat", R"({"version": 1.5})", nullptr},
        BadInput{"BooleanAsString", R"({"version": 1, "enabled": "yes"})",
                 "type must be boolean, but is string"},
        BadInput{"TextAsNumber", R"({"version": 1, "language": 5})", "type must be string, but is number"},
        BadInput{"NestedBoolean", R"({"version": 1, "features": {"proxy_cover_images": 1}})",
                 "type must be boolean, but is number"},
        BadInput{"TimeFrameBoolean",
                 R"({"version": 1, "experimental": {"presence_update_limiter_time_frame": true}})",
                 "type must be number, but is boolean"},
        BadInput{"SavedProfilesArray", R"({"version": 1, "presence": {"saved_profiles": []}})",
                 "type must be object, but is array"},
        BadInput{"SavedProfileMember",
                 R"({"version": 1, "presence": {"saved_profiles": {"playing": {"single_line": 0}}}})",
                 "type must be boolean, but is number"},
        BadInput{"WellKnownArray", R"({"version": 1, "players": {"well_known": []}})",
                 "type must be object, but is array"},
        BadInput{"OtherArray", R"({"version": 1, "players": {"other": []}})",
                 "type must be object, but is array"},
        BadInput{"OverridesArray", R"({"version": 1, "player_overrides": {"well_known": [1]}})",
                 "type must be object, but is array"},
        BadInput{"MappingArray", R"({"version": 1, "player_settings": {"player_mapping": []}})",
                 "type must be object, but is array"},
        BadInput{"MappingNumber", R"({"version": 1, "player_settings": {"player_mapping": {"a": 1}}})",
                 "type must be string, but is number"},
        BadInput{
            "UnknownIdNumber",
            R"({"version": 1, "players": {"unknown": [{"identifier": {"interface": "web_domain", "id": 1}}]}})",
            "type must be string, but is number"},
        BadInput{"ApplicationIdNumber", R"({"version": 1, "application_id": 1})",
                 "type must be string, but is number"},
        BadInput{"InvalidUtf8", "{\"version\": 1, \"language\": \"\xff\"}", "parse_error"},
        BadInput{"NulInsideText", "{\"version\": 1, \"language\": \"a\0b\"}"s, "parse_error"},
        BadInput{"NulAfterDocument", "{\"version\": 1}\0garbage"s, "the document holds a NUL byte"},
        BadInput{"UnknownKeys", R"({"version": 1, "nope": {"x": [1, 2]}, "presence": {"nope": 1}})", nullptr},
        BadInput{"NullOptionals",
                 R"({"version": 1, "language": null, "default_discord_application_id": null,
                     "external_services": {"apple_music": null}, "miscellaneous": {"autostart": null},
                     "presence": {"saved_profile": null, "use_player_name": null}})",
                 nullptr},
        BadInput{"GroupsOfOtherTypes",
                 R"({"version": 1, "presence": 3, "features": [], "experimental": "x", "players": 1,
                     "player_overrides": [], "player_settings": null, "advanced": true})",
                 nullptr},
        BadInput{"DeeplyNested", deeply_nested(100000), nullptr},
        BadInput{"HugeText", R"({"version": 1, "language": ")" + std::string(4 << 20, 'x') + R"("})",
                 nullptr}),
    [](const testing::TestParamInfo<BadInput>& case_info) { return std::string(case_info.param.name); });

TEST(SettingsDocument, GroupsOfOtherTypesKeepTheirDefaults) {
    // Groups whose value is not an object are skipped: presence given as 3 and features given as
    // [] keep their defaults, and the output equals the default text.
    const auto settings = settings_from(R"({"version": 1, "presence": 3, "features": []})");
    EXPECT_EQ(settings_text(settings), default_settings_text);
}

TEST(SettingsDocument, UnknownKeysAreDroppedByALoadAndSave) {
    // Unknown keys, both at the top level and inside a group, are not kept, so a load followed by
    // a save writes the default text.
    const auto text = settings_text(settings_from(R"({"version": 1, "nope": 1, "advanced": {"nope": 2}})"));
    EXPECT_EQ(text, default_settings_text);
}

TEST(SettingsDocument, EnumerationsOutsideTheirTablesReadAsNone) {
    // Values outside each enumeration's names read as None rather than failing, whether they are
    // unknown names, numbers, objects or booleans. The top-level "media_detection" is not where
    // that member lives and is ignored; only advanced.media_detection is read, and true there
    // gives None.
    const auto settings = settings_from(R"({"version": 1,
        "presence": {"display_type": "album_line", "activity_type": 2, "no_cover_placeholder": {}},
        "miscellaneous": {"tray_icon_theme_override": 2, "tray_menu_theme_override": "blue"},
        "media_detection": "apple_script_automation",
        "advanced": {"media_detection": true}})");
    EXPECT_EQ(settings.presence.display_type, Settings::StatusDisplayType::None);
    EXPECT_EQ(settings.presence.activity_type, Settings::ActivityType::None);
    EXPECT_EQ(settings.presence.no_cover_placeholder, Settings::CoverPlaceholder::None);
    EXPECT_EQ(settings.miscellaneous.tray_icon_theme_override, Settings::AppTheme::None);
    EXPECT_EQ(settings.miscellaneous.tray_menu_theme_override, Settings::AppTheme::None);
    EXPECT_EQ(settings.advanced.media_detection, Settings::MediaDetection::None);

    Settings out_of_table;
    // The cast creates a value outside the writer's names; such a value is written as null.
    out_of_table.presence.display_type = static_cast<Settings::StatusDisplayType>(9);
    const auto json = nlohmann::json::parse(settings_text(out_of_table));
    EXPECT_TRUE(json["presence"]["display_type"].is_null());
}

TEST(SettingsDocument, OptionalsAndTheTwoLevelApplicationId) {
    // default_discord_application_id is an optional holding an optional: an explicit null gives an
    // outer value holding an empty inner one. Numeric members accept a boolean or a fraction, here
    // true and 2.9.
    auto settings = settings_from(R"({"version": 1, "default_discord_application_id": null,
        "external_services": {"apple_music": false},
        "experimental": {"presence_update_limiter_count": true, "presence_update_limiter_time_frame": 2.9}})");
    ASSERT_TRUE(settings.default_discord_application_id.has_value());
    EXPECT_FALSE(settings.default_discord_application_id->has_value());
    // With no inner id, discord_application_id() falls back to DEFAULT_DISCORD_APPLICATION_ID.
    EXPECT_EQ(settings.discord_application_id(), DEFAULT_DISCORD_APPLICATION_ID);
    EXPECT_EQ(settings.external_services.apple_music, false);
    // true reads as 1, and 2.9 reads as 2, with the fraction cut off.
    EXPECT_EQ(settings.experimental.presence_update_limiter_count, 1u);
    EXPECT_EQ(settings.experimental.presence_update_limiter_time_frame, 2);

    const auto json = nlohmann::json::parse(settings_text(settings));
    // The explicit null is written back as null, and apple_music false stays false rather than
    // becoming null.
    EXPECT_TRUE(json["default_discord_application_id"].is_null());
    EXPECT_EQ(json["external_services"]["apple_music"], false);

    // Unlike the explicit null above, a missing key leaves the outer optional empty.
    EXPECT_FALSE(settings_from(R"({"version": 1})").default_discord_application_id.has_value());
}

TEST(SettingsDocument, LegacyApplicationIdIsReadButNeverWritten) {
    // application_id is read into its own member but left out of written text, so it survives a
    // save only after migrate_legacy_application_id has moved it.
    auto settings = settings_from(R"({"version": 1, "application_id": "1999999999999999999"})");
    EXPECT_EQ(settings.application_id, "1999999999999999999");
    EXPECT_THAT(settings_text(settings), testing::Not(HasSubstr("\"application_id\"")));

    // Migration copies a custom id into default_discord_application_id and resets application_id
    // to the default.
    Config::migrate_legacy_application_id(settings);
    EXPECT_EQ(settings.discord_application_id(), "1999999999999999999");
    EXPECT_EQ(settings.application_id, DEFAULT_DISCORD_APPLICATION_ID);

    auto player_name = settings_from(R"({"version": 1, "application_id": ")" +
                                     std::string(PLAYER_NAME_DISCORD_APPLICATION_ID) + R"("})");
    // The player-name id is not copied; migration sets presence.use_player_name instead and leaves
    // the default id unset.
    Config::migrate_legacy_application_id(player_name);
    EXPECT_EQ(player_name.presence.use_player_name, true);
    EXPECT_FALSE(player_name.default_discord_application_id.has_value());

    Settings untouched;
    // A value with no legacy id is left as it was.
    Config::migrate_legacy_application_id(untouched);
    EXPECT_FALSE(untouched.default_discord_application_id.has_value());
    EXPECT_FALSE(untouched.presence.use_player_name.has_value());
}

TEST(SettingsDocument, OnlyDecimalDiscordApplicationIdsAreUsed) {
    struct Case {
        std::string id;
        bool accepted;
    };
    // The table accepts ids of 19 and 20 decimal digits and rejects an empty id, 21 digits, a
    // letter, a leading space, a sign and the escaped non-ASCII string.
    for (const auto& c : {Case{"1999999999999999999", true}, Case{"12345678901234567890", true},
                          Case{"", false}, Case{"123456789012345678901", false}, Case{"12a4", false},
                          Case{" 1234", false}, Case{"-1234", false}, Case{"\u0661\u0662", false}}) {
        // Adds the id to any failure message, naming which loop case failed.
        SCOPED_TRACE(c.id);
        const auto settings =
            settings_from(R"({"version": 1, "default_discord_application_id": ")" + c.id + R"("})");
        EXPECT_EQ(settings.discord_application_id(),
                  c.accepted ? c.id : std::string(DEFAULT_DISCORD_APPLICATION_ID));
        // custom_discord_application_id() has a value only for accepted ids; rejected ones fall
        // back to the default id.
        EXPECT_EQ(settings.custom_discord_application_id().has_value(), c.accepted);

        auto legacy = settings_from(R"({"version": 1, "application_id": ")" + c.id + R"("})");
        test::LogCapture log;
        // Migration applies the same check to the legacy id and logs a warning only when it drops
        // it.
        Config::migrate_legacy_application_id(legacy);
        EXPECT_EQ(legacy.default_discord_application_id.has_value(), c.accepted);
        EXPECT_EQ(log.contains("WARNING Settings: Ignoring the legacy Discord application id"), !c.accepted);
    }
}

TEST(SettingsDocument, SavedProfilesReadFromAllFalseAndDropInvalidActivityTypes) {
    test::LogCapture log;
    // An empty object and a non-object (3) both read as PresenceProfile{}, with every member
    // false. The entry under the unknown activity name is dropped with a warning, which leaves 2
    // entries.
    const auto settings = settings_from(R"({"version": 1, "presence": {"saved_profiles": {
        "watching": {}, "playing": 3, "dancing": {"single_line": true}}}})");
    const auto& profiles = settings.presence.saved_profiles;
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles.at(Settings::ActivityType::Watching), Settings::PresenceProfile{});
    EXPECT_EQ(profiles.at(Settings::ActivityType::Playing), Settings::PresenceProfile{});
    EXPECT_TRUE(log.contains("WARNING Settings: Encountered saved presence profile for invalid activity "
                             "type, discarding it: dancing"));
}

TEST(SettingsDocument, ProfileSavedUnderNoActivityTypeIsNotWritten) {
    Settings settings;
    // A profile keyed by None is not written, so reading the text back gives an empty map.
    settings.presence.saved_profiles[Settings::ActivityType::None] =
        Settings::PresenceProfile::default_profile();
    EXPECT_TRUE(settings_from(settings_text(settings)).presence.saved_profiles.empty());
}

TEST(SettingsDocument, SwappingProfilesRestoresEachActivityTypesProfile) {
    // swap_profile saves the current profile under the current activity type, switches type, and
    // loads that type's saved profile, or default_profile() when none is saved.
    Settings::Presence presence;
    presence.activity_type = Settings::ActivityType::Listening;
    presence.describe_artist = true;
    presence.display_type = Settings::StatusDisplayType::TitleLine;
    const auto listening_profile = presence.profile();

    // Watching has no saved profile yet, so presence gets the default while Listening's profile is
    // stored.
    presence.swap_profile(Settings::ActivityType::Watching);
    EXPECT_EQ(presence.activity_type, Settings::ActivityType::Watching);
    EXPECT_EQ(presence.profile(), Settings::PresenceProfile::default_profile());
    EXPECT_EQ(presence.saved_profiles.size(), 1u);
    EXPECT_EQ(presence.saved_profiles.at(Settings::ActivityType::Listening), listening_profile);

    presence.single_line = true;
    const auto watching_profile = presence.profile();
    // Swapping back restores Listening's profile and removes it from the map while saving
    // Watching's, so the map still holds one entry.
    presence.swap_profile(Settings::ActivityType::Listening);
    EXPECT_EQ(presence.profile(), listening_profile);
    EXPECT_EQ(presence.saved_profiles.size(), 1u);
    EXPECT_EQ(presence.saved_profiles.at(Settings::ActivityType::Watching), watching_profile);

    const auto before = presence.saved_profiles;
    // Swapping to the active type leaves both the map and the profile unchanged.
    presence.swap_profile(Settings::ActivityType::Listening);
    EXPECT_EQ(presence.saved_profiles, before);
    EXPECT_EQ(presence.profile(), listening_profile);
}

TEST(SettingsDocument, UnknownPlayersAndTheLegacyOtherMap) {
    // Only two entries are kept. For a repeated identifier the first entry wins, so enabled stays
    // true and user_modified false. Entries with an unknown interface, no id, no identifier, or
    // that are not objects are dropped, and a non-object state reads as State{}. The "other" map
    // adds nothing here, because "unknown" is present.
    const auto settings = settings_from(R"({"version": 1, "players": {"unknown": [
        {"identifier": {"interface": "mac_mediaremote", "id": "org.example"}, "state": {"enabled": true}},
        {"identifier": {"interface": "mac_mediaremote", "id": "org.example"}, "state": {"user_modified": true}},
        {"identifier": {"interface": "macos", "id": "dropped"}},
        {"identifier": {"interface": "web_domain"}},
        {"state": {"enabled": true}},
        7,
        {"identifier": {"interface": "web_domain", "id": "example.org"}, "state": 5}
    ], "other": {"ignored": {"enabled": true}}}})");
    ASSERT_EQ(settings.players.unknown.size(), 2u);
    EXPECT_EQ(settings.players.unknown.at(test::mac_player("org.example")),
              (Settings::State{true, false, false}));
    EXPECT_EQ(settings.players.unknown.at({MediaInterface::WebDomain, "example.org"}), Settings::State{});

    // With no "unknown" list, each "other" entry becomes an unknown player under the identifier
    // test::mac_player builds, keeping its state.
    const auto legacy = settings_from(
        R"({"version": 1, "players": {"other": {"com.example.old": {"enabled": true, "user_modified": true}}}})");
    ASSERT_EQ(legacy.players.unknown.size(), 1u);
    EXPECT_EQ(legacy.players.unknown.at(test::mac_player("com.example.old")),
              (Settings::State{true, true, false}));
    // The legacy map is not written back.
    EXPECT_THAT(settings_text(legacy), testing::Not(HasSubstr("\"other\"")));

    // "unknown" given as an object is read too, one entry per member value.
    const auto from_object = settings_from(R"({"version": 1, "players": {"unknown": {
        "a": {"identifier": {"interface": "lin_mpris", "id": "vlc"}, "state": {"enabled": true}}}}})");
    EXPECT_EQ(from_object.players.unknown.size(), 1u);
}

TEST(SettingsDocument, PlayerStatesGoUnderTheCatalogueIdOrTheIdentifier) {
    // The registry lists one catalogue player with two ids, so either id resolves to the same
    // well_known entry "spotify".
    auto registry =
        test::make_registry({test::make_player("spotify", {"com.spotify.client", "com.spotify.alt"})});
    Settings settings;
    const auto spotify = test::mac_player("com.spotify.alt");
    const auto stranger = test::mac_player("org.example.stranger");
    // Nothing is stored yet, so both lookups are empty.
    EXPECT_FALSE(settings.get_player_state(*registry, spotify).has_value());
    EXPECT_FALSE(settings.get_player_state(*registry, stranger).has_value());

    settings.set_player_state(*registry, spotify, {true, true, false});
    // A player absent from the registry is stored in players.unknown under its own identifier.
    settings.set_player_state(*registry, stranger, {false, true, true});
    EXPECT_EQ(settings.players.well_known.at("spotify"), (Settings::State{true, true, false}));
    // A state set through one id is read back through the other, since both resolve to "spotify".
    EXPECT_EQ(settings.get_player_state(*registry, test::mac_player("com.spotify.client")),
              (Settings::State{true, true, false}));
    EXPECT_EQ(settings.get_player_state(*registry, stranger), (Settings::State{false, true, true}));
    EXPECT_EQ(settings.players.unknown.size(), 1u);
}

} // namespace
