/*
 * Reads and writes version 1 of the settings document as JSON, and holds the small rules of the
 * settings type itself. `Config::to_latest<Settings>` is the entry point that the versioned
 * serializer calls: it checks the version, then `from_json` fills a fresh `Settings` group by
 * group. A group is read only when it is present as an object, so absent keys keep the `Settings`
 * defaults. `to_json` writes every group in a fixed key order and sorts each map first. Player
 * states are keyed by catalogue id when the registry knows the player, and by full identifier
 * otherwise. Presence profiles are swapped per activity type.
 */
#include "config/settings_config_version.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "config/json_helpers.h"
#include "media/media_interface_json.h"
#include "media/player_manager.h"
#include "util/exception.h"
#include "util/logging.h"

using Settings = SettingsConfigVersion<1>;
using Config::detail::find;
using Config::detail::optional_to_json;
using Config::detail::read;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Enumerations are written and read through (value, JSON) tables whose first pair is (0, null):
// values outside a table are written as null, JSON values outside it read as 0.
NLOHMANN_JSON_SERIALIZE_ENUM(Settings::ActivityType, {
                                                         {Settings::ActivityType::None, nullptr},
                                                         {Settings::ActivityType::Listening, "listening"},
                                                         {Settings::ActivityType::Watching, "watching"},
                                                         {Settings::ActivityType::Playing, "playing"},
                                                     })

NLOHMANN_JSON_SERIALIZE_ENUM(Settings::StatusDisplayType,
                             {
                                 {Settings::StatusDisplayType::None, nullptr},
                                 {Settings::StatusDisplayType::PlayerName, "player_name"},
                                 {Settings::StatusDisplayType::MediaType, "media_type"},
                                 {Settings::StatusDisplayType::TitleLine, "title_line"},
                                 {Settings::StatusDisplayType::ArtistLine, "artist_line"},
                             })

NLOHMANN_JSON_SERIALIZE_ENUM(Settings::ProfileStatusDisplayType,
                             {
                                 {Settings::ProfileStatusDisplayType::None, nullptr},
                                 {Settings::ProfileStatusDisplayType::PlayerName, "player_name"},
                                 {Settings::ProfileStatusDisplayType::MediaType, "media_type"},
                             })

NLOHMANN_JSON_SERIALIZE_ENUM(Settings::CoverPlaceholder,
                             {
                                 {Settings::CoverPlaceholder::None, nullptr},
                                 {Settings::CoverPlaceholder::PlayerLogo, "player_logo"},
                                 {Settings::CoverPlaceholder::PlayingPausedIcon, "playing_paused_icon"},
                                 {Settings::CoverPlaceholder::CompactDisc, "compact_disc"},
                                 {Settings::CoverPlaceholder::MusicNote, "music_note"},
                                 {Settings::CoverPlaceholder::BrandLogo, "brand_logo"},
                             })

NLOHMANN_JSON_SERIALIZE_ENUM(Settings::AppTheme, {
                                                     {Settings::AppTheme::None, nullptr},
                                                     {Settings::AppTheme::System, "system"},
                                                     {Settings::AppTheme::Light, "light"},
                                                     {Settings::AppTheme::Dark, "dark"},
                                                 })

NLOHMANN_JSON_SERIALIZE_ENUM(Settings::MediaDetection,
                             {
                                 {Settings::MediaDetection::None, nullptr},
                                 {Settings::MediaDetection::SystemInterfaces, "system_interfaces"},
                                 {Settings::MediaDetection::AppleScriptAutomation, "apple_script_automation"},
                             })

namespace {

// Maps are written in key order, so that a saved file changes only where its content did.
template <typename Map>
std::vector<typename Map::const_iterator> sorted_entries(const Map& map) {
    // Iterators are gathered instead of copies of the pairs, so no value is copied. They stay
    // valid only while the map is untouched. Sorting uses the key's `operator<`, so `{"b", "a"}`
    // comes out as a then b. Enum keys sort by enumeration value, not by their written names.
    std::vector<typename Map::const_iterator> entries;
    entries.reserve(map.size());
    for (auto it = map.begin(); it != map.end(); ++it) {
        entries.push_back(it);
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a->first < b->first; });
    return entries;
}

// Throws the same type error 302 that nlohmann's own conversions raise, with the offending value
// as context. It returns its argument so it can sit inline in a range-for. An array, null or
// scalar therefore fails the whole read instead of being skipped.
const Json& required_object(const Json& json) {
    if (!json.is_object()) {
        throw Json::type_error::create(302, std::string("type must be object, but is ") + json.type_name(),
                                       &json);
    }
    return json;
}

// Profiles read from a document start all false and none, not from the presence defaults.
Settings::PresenceProfile read_profile(const Json& json) {
    Settings::PresenceProfile profile;
    read(json, "swap_title_and_artist", profile.swap_title_and_artist);
    read(json, "single_line", profile.single_line);
    read(json, "artist_album_line", profile.artist_album_line);
    read(json, "describe_artist", profile.describe_artist);
    read(json, "describe_album", profile.describe_album);
    read(json, "show_album_name", profile.show_album_name);
    read(json, "show_playback_duration", profile.show_playback_duration);
    read(json, "show_no_song_information", profile.show_no_song_information);
    read(json, "display_type", profile.display_type);
    read(json, "profile_display_type", profile.profile_display_type);
    return profile;
}

// Keys go in alphabetical order. `OrderedJson` keeps insertion order, so this is the order in the
// saved file. Every field is written, even false or none, unlike a player override.
OrderedJson write_profile(const Settings::PresenceProfile& profile) {
    OrderedJson json = OrderedJson::object();
    json["artist_album_line"] = profile.artist_album_line;
    json["describe_album"] = profile.describe_album;
    json["describe_artist"] = profile.describe_artist;
    json["display_type"] = profile.display_type;
    json["profile_display_type"] = profile.profile_display_type;
    json["show_album_name"] = profile.show_album_name;
    json["show_no_song_information"] = profile.show_no_song_information;
    json["show_playback_duration"] = profile.show_playback_duration;
    json["single_line"] = profile.single_line;
    json["swap_title_and_artist"] = profile.swap_title_and_artist;
    return json;
}

// Fills `presence` in place, so a field whose key is absent keeps the value it already had.
// `saved_profile` and `saved_profiles` are handled by hand below because of their null and map
// rules.
void read_presence(const Json& json, Settings::Presence& presence) {
    read(json, "show_branding", presence.show_branding);
    read(json, "show_player_logo", presence.show_player_logo);
    read(json, "show_paused_media", presence.show_paused_media);
    read(json, "show_paused_media_duration", presence.show_paused_media_duration);
    read(json, "show_paused_media_timestamp", presence.show_paused_media_timestamp);
    read(json, "show_media_playing_icon", presence.show_media_playing_icon);
    read(json, "show_media_paused_icon", presence.show_media_paused_icon);
    read(json, "swap_title_and_artist", presence.swap_title_and_artist);
    read(json, "single_line", presence.single_line);
    read(json, "artist_album_line", presence.artist_album_line);
    read(json, "use_player_name", presence.use_player_name);
    read(json, "display_type", presence.display_type);
    read(json, "profile_display_type", presence.profile_display_type);
    read(json, "activity_type", presence.activity_type);
    read(json, "use_listening_activity_type", presence.use_listening_activity_type);
    read(json, "describe_artist", presence.describe_artist);
    read(json, "describe_album", presence.describe_album);
    read(json, "show_album_name", presence.show_album_name);
    read(json, "show_album_with_empty_artist", presence.show_album_with_empty_artist);
    read(json, "show_alternative_song_link_button", presence.show_alternative_song_link_button);
    read(json, "show_playback_duration", presence.show_playback_duration);
    read(json, "show_no_song_information", presence.show_no_song_information);
    read(json, "no_cover_placeholder", presence.no_cover_placeholder);
    // Three cases. An absent key leaves `saved_profile` as it is, null clears it, and anything
    // else replaces it with a freshly read profile rather than merging into the old one.
    if (const Json* value = find(json, "saved_profile")) {
        if (value->is_null()) {
            presence.saved_profile.reset();
        } else {
            presence.saved_profile = read_profile(*value);
        }
    }
    // Entries are added with `emplace`, so an activity type already in `presence.saved_profiles`
    // keeps its existing profile. The document's entry for that type is dropped. A non-object
    // value throws through `required_object`.
    if (const Json* value = find(json, "saved_profiles")) {
        for (const auto& [key, profile_json] : required_object(*value).items()) {
            // The profile is read before its key is checked, so a malformed profile throws even
            // when its key would have been discarded.
            auto profile = read_profile(profile_json);
            // The key is wrapped in a JSON string and mapped through the enumeration table.
            // Unknown names fall to the first pair, `None`. For example, "watching" gives
            // `Watching`, but "Watching" or "streaming" give `None`, because the table compares
            // exact strings.
            const auto activity_type = Json(key).get<Settings::ActivityType>();
            if (activity_type == Settings::ActivityType::None) {
                logging::warning()
                    << "Settings: Encountered saved presence profile for invalid activity type, "
                       "discarding it: "
                    << key;
                continue;
            }
            presence.saved_profiles.emplace(activity_type, profile);
        }
    }
}

// Every presence field is written on each save. Saved profiles follow in activity-type order.
OrderedJson write_presence(const Settings::Presence& presence) {
    OrderedJson json = OrderedJson::object();
    json["show_branding"] = presence.show_branding;
    json["show_player_logo"] = presence.show_player_logo;
    json["show_paused_media"] = presence.show_paused_media;
    json["show_paused_media_duration"] = presence.show_paused_media_duration;
    json["show_paused_media_timestamp"] = presence.show_paused_media_timestamp;
    json["show_media_playing_icon"] = presence.show_media_playing_icon;
    json["show_media_paused_icon"] = presence.show_media_paused_icon;
    json["swap_title_and_artist"] = presence.swap_title_and_artist;
    json["single_line"] = presence.single_line;
    json["artist_album_line"] = presence.artist_album_line;
    json["display_type"] = presence.display_type;
    json["profile_display_type"] = presence.profile_display_type;
    json["activity_type"] = presence.activity_type;
    json["describe_artist"] = presence.describe_artist;
    json["describe_album"] = presence.describe_album;
    json["show_album_name"] = presence.show_album_name;
    json["show_playback_duration"] = presence.show_playback_duration;
    json["show_no_song_information"] = presence.show_no_song_information;
    json["no_cover_placeholder"] = presence.no_cover_placeholder;
    json["show_album_with_empty_artist"] = presence.show_album_with_empty_artist;
    json["show_alternative_song_link_button"] = presence.show_alternative_song_link_button;
    OrderedJson saved_profiles = OrderedJson::object();
    // Each activity type is mapped through the enumeration table. `None`, or a value outside the
    // table, becomes null and is skipped. Such an entry is never written, which matches the read
    // side discarding `None` keys.
    for (const auto& entry : sorted_entries(presence.saved_profiles)) {
        const OrderedJson name = entry->first;
        if (!name.is_null()) {
            saved_profiles[name.get<std::string>()] = write_profile(entry->second);
        }
    }
    json["saved_profiles"] = std::move(saved_profiles);
    return json;
}

// Each limiter key follows the same rule: absent leaves the value, null clears it, and anything
// else must read as a number. The count is read as unsigned 64-bit and the time frame as signed
// 64-bit.
void read_experimental(const Json& json, Settings::Experimental& experimental) {
    if (const Json* value = find(json, "presence_update_limiter_count")) {
        if (value->is_null()) {
            experimental.presence_update_limiter_count.reset();
        } else {
            experimental.presence_update_limiter_count =
                Config::detail::read_number<std::uint64_t>(*value, true);
        }
    }
    if (const Json* value = find(json, "presence_update_limiter_time_frame")) {
        if (value->is_null()) {
            experimental.presence_update_limiter_time_frame.reset();
        } else {
            experimental.presence_update_limiter_time_frame =
                Config::detail::read_number<std::int64_t>(*value, false);
        }
    }
}

void read_external_services(const Json& json, Settings::ExternalServices& services) {
    read(json, "tidal", services.tidal);
    read(json, "deezer", services.deezer);
    read(json, "spotify", services.spotify);
    read(json, "apple_music", services.apple_music);
    read(json, "itunes", services.itunes);
    read(json, "musicbrainz", services.musicbrainz);
}

void read_music_api_configuration(const Json& json, Settings::MusicApiConfiguration& configuration) {
    read(json, "get_additional_artists", configuration.get_additional_artists);
    read(json, "get_album_covers", configuration.get_album_covers);
    read(json, "get_animated_album_covers", configuration.get_animated_album_covers);
    read(json, "guess_album", configuration.guess_album);
    read(json, "localize_results", configuration.localize_results);
}

void read_miscellaneous(const Json& json, Settings::Miscellaneous& miscellaneous) {
    read(json, "show_update_popups", miscellaneous.show_update_popups);
    read(json, "show_first_launch_changelog", miscellaneous.show_first_launch_changelog);
    read(json, "tray_icon_theme_override", miscellaneous.tray_icon_theme_override);
    read(json, "tray_menu_theme_override", miscellaneous.tray_menu_theme_override);
    read(json, "show_news_popups", miscellaneous.show_news_popups);
    read(json, "autostart", miscellaneous.autostart);
}

// The scalar flags are read one by one. `player_mapping` is built in a local map and moved in only
// after every entry has been read. A non-object mapping throws, and so does a target that is not a
// string (through `get<std::string>`). In both cases the old mapping stays as it was.
void read_player_settings(const Json& json, Settings::PlayerSettings& player_settings) {
    read(json, "spotify_filter_advertisements", player_settings.spotify_filter_advertisements);
    read(json, "spotify_always_use_podcast_activity_name",
         player_settings.spotify_always_use_podcast_activity_name);
    read(json, "spotify_only_show_podcasts", player_settings.spotify_only_show_podcasts);
    read(json, "spotify_never_show_podcasts", player_settings.spotify_never_show_podcasts);
    read(json, "apple_music_split_album_artist", player_settings.apple_music_split_album_artist);
    read(json, "deezer_filter_advertisements", player_settings.deezer_filter_advertisements);
    read(json, "deezer_always_use_podcast_activity_name",
         player_settings.deezer_always_use_podcast_activity_name);
    if (const Json* value = find(json, "player_mapping")) {
        std::unordered_map<std::string, std::string> mapping;
        for (const auto& [key, target] : required_object(*value).items()) {
            mapping.emplace(key, target.get<std::string>());
        }
        player_settings.player_mapping = std::move(mapping);
    }
}

// Starts from a default-constructed override, so only the keys present in the document are set.
Settings::PlayerOverride read_player_override(const Json& json) {
    Settings::PlayerOverride player_override;
    read(json, "use_player_name", player_override.use_player_name);
    read(json, "show_paused_media", player_override.show_paused_media);
    read(json, "show_media_playing_icon", player_override.show_media_playing_icon);
    read(json, "show_player_logo", player_override.show_player_logo);
    read(json, "display_type", player_override.display_type);
    read(json, "profile_display_type", player_override.profile_display_type);
    read(json, "activity_type", player_override.activity_type);
    return player_override;
}

// Writes only the optional fields that hold a value, so an unset field leaves no key at all.
OrderedJson write_player_override(const Settings::PlayerOverride& player_override) {
    OrderedJson json = OrderedJson::object();
    if (player_override.show_paused_media) {
        json["show_paused_media"] = *player_override.show_paused_media;
    }
    if (player_override.show_media_playing_icon) {
        json["show_media_playing_icon"] = *player_override.show_media_playing_icon;
    }
    if (player_override.show_player_logo) {
        json["show_player_logo"] = *player_override.show_player_logo;
    }
    if (player_override.display_type) {
        json["display_type"] = *player_override.display_type;
    }
    if (player_override.profile_display_type) {
        json["profile_display_type"] = *player_override.profile_display_type;
    }
    if (player_override.activity_type) {
        json["activity_type"] = *player_override.activity_type;
    }
    // An override with none of these six fields set is saved as null under its player key, not as
    // an empty object.
    if (json.empty()) {
        return nullptr;
    }
    return json;
}

// Each state starts from `State` defaults, so a missing `force_disabled` reads as the default.
Settings::State read_state(const Json& json) {
    Settings::State state;
    read(json, "enabled", state.enabled);
    read(json, "user_modified", state.user_modified);
    read(json, "force_disabled", state.force_disabled);
    return state;
}

// `force_disabled` is written only when true. For example, `{enabled: true, user_modified: false}`
// is the whole record for a player that is not force-disabled, and reading it back leaves
// `force_disabled` at its default.
OrderedJson write_state(const Settings::State& state) {
    OrderedJson json = OrderedJson::object();
    json["enabled"] = state.enabled;
    json["user_modified"] = state.user_modified;
    if (state.force_disabled) {
        json["force_disabled"] = true;
    }
    return json;
}

// Builds a fresh map, so the caller replaces its whole well-known map at once. A non-object
// argument throws.
std::unordered_map<std::string, Settings::State> read_states(const Json& json) {
    std::unordered_map<std::string, Settings::State> states;
    for (const auto& [key, state] : required_object(json).items()) {
        states.emplace(key, read_state(state));
    }
    return states;
}

// An identifier is read only from an object with both keys, and only when its interface is known.
void read_identifier(const Json& json, media::MediaPlayerIdentifier& identifier) {
    // Both conversions run before the `None` check. A non-string id therefore throws even when the
    // interface would have been rejected. When the interface converts to `MediaInterface::None`,
    // `identifier` keeps the value it came in with.
    const Json* interface = find(json, "interface");
    const Json* id = find(json, "id");
    if (interface == nullptr || id == nullptr) {
        return;
    }
    const auto read_interface = interface->get<MediaInterface>();
    auto read_id = id->get<std::string>();
    if (read_interface != MediaInterface::None) {
        identifier = media::MediaPlayerIdentifier(read_interface, std::move(read_id));
    }
}

OrderedJson write_identifier(const media::MediaPlayerIdentifier& identifier) {
    OrderedJson json = OrderedJson::object();
    json["interface"] = identifier.interface;
    json["id"] = identifier.id;
    return json;
}

// Malformed elements are dropped silently: non-objects, and elements without a usable identifier.
// A missing `state` gives default `State`. Because of `emplace`, when two elements share an
// identifier the first one's state wins. For example, `enabled` true then false keeps true.
void read_unknown_player(const Json& element, Settings::Players& players) {
    media::MediaPlayerIdentifier identifier;
    Settings::State state;
    if (element.is_object()) {
        if (const Json* value = find(element, "identifier")) {
            read_identifier(*value, identifier);
        }
        if (const Json* value = find(element, "state")) {
            state = read_state(*value);
        }
    }
    if (identifier.interface != MediaInterface::None) {
        players.unknown.emplace(std::move(identifier), state);
    }
}

// `well_known` is replaced whole. Unknown entries, by contrast, are added to whatever
// `players.unknown` already holds, and an existing identifier keeps its state.
void read_players(const Json& json, Settings::Players& players) {
    if (const Json* value = find(json, "well_known")) {
        players.well_known = read_states(*value);
    }
    if (const Json* unknown = find(json, "unknown")) {
        // Iterating an object yields its values, so both shapes are accepted. A null, string or
        // number under `unknown` is ignored. The early return still applies in that case, so
        // `other` is never consulted whenever `unknown` is present at all.
        if (unknown->is_array() || unknown->is_object()) {
            for (const auto& element : *unknown) {
                read_unknown_player(element, players);
            }
        }
        return;
    }
    // Older documents kept players the catalogue lacks by their id on this platform.
    if (const Json* other = find(json, "other")) {
        // Each legacy id is paired with `CURRENT_MEDIA_INTERFACE`. A non-object `other` throws
        // through `read_states`.
        for (auto& [id, state] : read_states(*other)) {
            players.unknown.emplace(media::MediaPlayerIdentifier(CURRENT_MEDIA_INTERFACE, id), state);
        }
    }
}

// Unknown players are written as an array sorted by interface and then id, because `unordered_map`
// order can vary between runs. The pointers refer into `players.unknown`, which is not modified
// while they are used. The legacy `other` key is never written.
OrderedJson write_players(const Settings::Players& players) {
    OrderedJson well_known = OrderedJson::object();
    for (const auto& entry : sorted_entries(players.well_known)) {
        well_known[entry->first] = write_state(entry->second);
    }
    std::vector<std::pair<const media::MediaPlayerIdentifier*, const Settings::State*>> unknown_entries;
    for (const auto& [identifier, state] : players.unknown) {
        unknown_entries.emplace_back(&identifier, &state);
    }
    std::sort(unknown_entries.begin(), unknown_entries.end(), [](const auto& a, const auto& b) {
        return std::tie(a.first->interface, a.first->id) < std::tie(b.first->interface, b.first->id);
    });
    OrderedJson unknown = OrderedJson::array();
    for (const auto& [identifier, state] : unknown_entries) {
        OrderedJson element = OrderedJson::object();
        element["identifier"] = write_identifier(*identifier);
        element["state"] = write_state(*state);
        unknown.push_back(std::move(element));
    }
    OrderedJson json = OrderedJson::object();
    json["well_known"] = std::move(well_known);
    json["unknown"] = std::move(unknown);
    return json;
}

} // namespace

// Used when switching to an activity type that has no saved profile. It differs from a profile
// read from a document (all false and none) in these four fields.
Settings::PresenceProfile Settings::PresenceProfile::default_profile() {
    PresenceProfile profile;
    profile.show_album_name = true;
    profile.show_playback_duration = true;
    profile.display_type = StatusDisplayType::PlayerName;
    profile.profile_display_type = ProfileStatusDisplayType::PlayerName;
    return profile;
}

// Copies the ten profile fields out of the flat presence settings. `set_profile` is the exact
// inverse. A field added to `PresenceProfile` but not to both methods would be lost on every
// `swap_profile`.
Settings::PresenceProfile Settings::Presence::profile() const {
    PresenceProfile profile;
    profile.swap_title_and_artist = swap_title_and_artist;
    profile.single_line = single_line;
    profile.artist_album_line = artist_album_line;
    profile.describe_artist = describe_artist;
    profile.describe_album = describe_album;
    profile.show_album_name = show_album_name;
    profile.show_playback_duration = show_playback_duration;
    profile.show_no_song_information = show_no_song_information;
    profile.display_type = display_type;
    profile.profile_display_type = profile_display_type;
    return profile;
}

void Settings::Presence::set_profile(const PresenceProfile& profile) {
    swap_title_and_artist = profile.swap_title_and_artist;
    single_line = profile.single_line;
    artist_album_line = profile.artist_album_line;
    describe_artist = profile.describe_artist;
    describe_album = profile.describe_album;
    show_album_name = profile.show_album_name;
    show_playback_duration = profile.show_playback_duration;
    show_no_song_information = profile.show_no_song_information;
    display_type = profile.display_type;
    profile_display_type = profile.profile_display_type;
}

// Example: active is Listening and the call asks for Watching. The current fields are stored under
// Listening. If Watching has a saved profile, it is taken out and applied; otherwise the default
// profile is used. Swapping back to Listening restores the stored fields and removes that entry. A
// swap therefore never leaves the new active type in `saved_profiles`. Asking for the current type
// returns early, so the active profile is not saved over itself.
void Settings::Presence::swap_profile(ActivityType new_activity_type) {
    if (new_activity_type == activity_type) {
        return;
    }
    saved_profiles.insert_or_assign(activity_type, profile());
    PresenceProfile next = PresenceProfile::default_profile();
    if (const auto it = saved_profiles.find(new_activity_type); it != saved_profiles.end()) {
        next = it->second;
        saved_profiles.erase(it);
    }
    activity_type = new_activity_type;
    set_profile(next);
}

// True only when all seven optionals are unset.
bool Settings::PlayerOverride::empty() const {
    return !show_paused_media && !show_media_playing_icon && !show_player_logo && !display_type &&
           !profile_display_type && !activity_type && !use_player_name;
}

// Accepts 1 to 20 ASCII digits with no sign or spaces. For example, "123" and "0000" pass, while
// "", "12a" and a 21-digit string fail. The numeric value itself is not checked.
bool is_discord_application_id(std::string_view id) {
    return !id.empty() && id.size() <= 20 &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// `default_discord_application_id` is an optional of an optional. The outer level is set once the
// document has the key, and the inner level holds the string. An id is returned only when both are
// set and it passes `is_discord_application_id`. A stored "abc" therefore yields nullopt.
std::optional<std::string> Settings::custom_discord_application_id() const {
    if (default_discord_application_id && *default_discord_application_id &&
        is_discord_application_id(**default_discord_application_id)) {
        return **default_discord_application_id;
    }
    return std::nullopt;
}

// Falls back to `DEFAULT_DISCORD_APPLICATION_ID` whenever there is no usable custom id.
std::string Settings::discord_application_id() const {
    return custom_discord_application_id().value_or(std::string(DEFAULT_DISCORD_APPLICATION_ID));
}

// A player the registry knows is looked up only by its catalogue id. A well-known player with no
// entry there gives nullopt, even if `players.unknown` holds its identifier. nullopt means no
// state has been recorded.
std::optional<Settings::State> Settings::get_player_state(PlayerManager& registry,
                                                          const media::MediaPlayerIdentifier& player) const {
    if (const auto entry = registry.is_well_known(player)) {
        const auto it = players.well_known.find(entry->id);
        if (it == players.well_known.end()) {
            return std::nullopt;
        }
        return it->second;
    }
    const auto it = players.unknown.find(player);
    if (it == players.unknown.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Chooses the key exactly as `get_player_state` does, so a set followed by a get returns the same
// state. Any earlier state under that key is replaced.
void Settings::set_player_state(PlayerManager& registry, const media::MediaPlayerIdentifier& player,
                                State state) {
    if (const auto entry = registry.is_well_known(player)) {
        players.well_known.insert_or_assign(entry->id, state);
    } else {
        players.unknown.insert_or_assign(player, state);
    }
}

// Fills `settings` in place. A throw part-way leaves it partly filled, which `to_latest` contains
// by reading into a fresh `Settings`. A missing `version` throws through `required_key`. Any value
// other than 1 throws. A group that is present but not an object is ignored silently and keeps its
// current values.
void from_json(const Json& json, Settings& settings) {
    const auto version =
        Config::detail::read_number<std::uint64_t>(Config::detail::required_key(json, "version"), true);
    if (version != 1) {
        throw util::exception("settings version mismatch");
    }
    settings.version = version;

    if (const Json* value = find(json, "experimental"); value && value->is_object()) {
        read_experimental(*value, settings.experimental);
    }
    read(json, "application_id", settings.application_id);
    read(json, "language", settings.language);
    read(json, "enabled", settings.enabled);
    read(json, "disable_all_players_by_default", settings.disable_all_players_by_default);
    // Once the key is present, the outer optional is set. Null then empties the inner level, a
    // string fills it, and any other type throws. For example, `"default_discord_application_id":
    // null` gives outer set, inner empty. An absent key leaves both levels alone.
    if (const Json* value = find(json, "default_discord_application_id")) {
        if (!settings.default_discord_application_id) {
            settings.default_discord_application_id.emplace();
        }
        if (value->is_null()) {
            settings.default_discord_application_id->reset();
        } else {
            *settings.default_discord_application_id = value->get<std::string>();
        }
    }
    if (const Json* value = find(json, "presence"); value && value->is_object()) {
        read_presence(*value, settings.presence);
    }
    if (const Json* value = find(json, "features"); value && value->is_object()) {
        read(*value, "proxy_cover_images", settings.features.proxy_cover_images);
        read(*value, "always_proxy_cover_images", settings.features.always_proxy_cover_images);
    }
    if (const Json* value = find(json, "external_services"); value && value->is_object()) {
        read_external_services(*value, settings.external_services);
    }
    if (const Json* value = find(json, "music_api_configuration"); value && value->is_object()) {
        read_music_api_configuration(*value, settings.music_api_configuration);
    }
    if (const Json* value = find(json, "miscellaneous"); value && value->is_object()) {
        read_miscellaneous(*value, settings.miscellaneous);
    }
    if (const Json* value = find(json, "advanced"); value && value->is_object()) {
        read(*value, "media_detection", settings.advanced.media_detection);
    }
    if (const Json* value = find(json, "player_settings"); value && value->is_object()) {
        read_player_settings(*value, settings.player_settings);
    }
    // Only `well_known` is read. Its map is built locally and replaces the old one whole, after
    // every entry has been read.
    if (const Json* value = find(json, "player_overrides"); value && value->is_object()) {
        if (const Json* well_known = find(*value, "well_known")) {
            std::unordered_map<std::string, Settings::PlayerOverride> overrides;
            for (const auto& [key, player_override] : required_object(*well_known).items()) {
                overrides.emplace(key, read_player_override(player_override));
            }
            settings.player_overrides.well_known = std::move(overrides);
        }
    }
    if (const Json* value = find(json, "players"); value && value->is_object()) {
        read_players(*value, settings.players);
    }
}

// Starts from an empty object, so keys from a previous value of `json` never survive. Every group
// is written on each save, and maps are sorted so that a file changes only where its content did.
void to_json(OrderedJson& json, const Settings& settings) {
    json = OrderedJson::object();
    json["version"] = settings.version;

    OrderedJson experimental = OrderedJson::object();
    experimental["presence_update_limiter_count"] =
        optional_to_json(settings.experimental.presence_update_limiter_count);
    experimental["presence_update_limiter_time_frame"] =
        optional_to_json(settings.experimental.presence_update_limiter_time_frame);
    json["experimental"] = std::move(experimental);

    json["language"] = optional_to_json(settings.language);
    json["enabled"] = settings.enabled;
    json["disable_all_players_by_default"] = settings.disable_all_players_by_default;
    // Written as a string only when both levels are set, and as null otherwise. After a save and
    // reload, the outer level is always set, so "never set" and "set to null" read back the same.
    if (settings.default_discord_application_id && *settings.default_discord_application_id) {
        json["default_discord_application_id"] = **settings.default_discord_application_id;
    } else {
        json["default_discord_application_id"] = nullptr;
    }
    json["presence"] = write_presence(settings.presence);

    OrderedJson features = OrderedJson::object();
    features["proxy_cover_images"] = settings.features.proxy_cover_images;
    features["always_proxy_cover_images"] = settings.features.always_proxy_cover_images;
    json["features"] = std::move(features);

    const auto& services = settings.external_services;
    OrderedJson external_services = OrderedJson::object();
    external_services["tidal"] = services.tidal;
    external_services["deezer"] = services.deezer;
    external_services["spotify"] = services.spotify;
    external_services["apple_music"] = optional_to_json(services.apple_music);
    external_services["itunes"] = services.itunes;
    external_services["musicbrainz"] = services.musicbrainz;
    json["external_services"] = std::move(external_services);

    const auto& configuration = settings.music_api_configuration;
    OrderedJson music_api_configuration = OrderedJson::object();
    music_api_configuration["get_additional_artists"] = configuration.get_additional_artists;
    music_api_configuration["get_album_covers"] = configuration.get_album_covers;
    music_api_configuration["get_animated_album_covers"] = configuration.get_animated_album_covers;
    music_api_configuration["guess_album"] = configuration.guess_album;
    music_api_configuration["localize_results"] = configuration.localize_results;
    json["music_api_configuration"] = std::move(music_api_configuration);

    const auto& misc = settings.miscellaneous;
    OrderedJson miscellaneous = OrderedJson::object();
    miscellaneous["show_update_popups"] = misc.show_update_popups;
    miscellaneous["show_first_launch_changelog"] = misc.show_first_launch_changelog;
    miscellaneous["tray_icon_theme_override"] = misc.tray_icon_theme_override;
    miscellaneous["tray_menu_theme_override"] = misc.tray_menu_theme_override;
    miscellaneous["show_news_popups"] = misc.show_news_popups;
    miscellaneous["autostart"] = optional_to_json(misc.autostart);
    json["miscellaneous"] = std::move(miscellaneous);

    OrderedJson advanced = OrderedJson::object();
    advanced["media_detection"] = settings.advanced.media_detection;
    json["advanced"] = std::move(advanced);

    const auto& player = settings.player_settings;
    OrderedJson player_settings = OrderedJson::object();
    player_settings["spotify_filter_advertisements"] = player.spotify_filter_advertisements;
    player_settings["spotify_always_use_podcast_activity_name"] =
        player.spotify_always_use_podcast_activity_name;
    player_settings["spotify_only_show_podcasts"] = player.spotify_only_show_podcasts;
    player_settings["spotify_never_show_podcasts"] = player.spotify_never_show_podcasts;
    player_settings["apple_music_split_album_artist"] = player.apple_music_split_album_artist;
    player_settings["deezer_filter_advertisements"] = player.deezer_filter_advertisements;
    player_settings["deezer_always_use_podcast_activity_name"] =
        player.deezer_always_use_podcast_activity_name;
    // The mapping is sorted by player key so that saving an unchanged mapping gives the same text.
    OrderedJson mapping = OrderedJson::object();
    for (const auto& entry : sorted_entries(player.player_mapping)) {
        mapping[entry->first] = entry->second;
    }
    player_settings["player_mapping"] = std::move(mapping);
    json["player_settings"] = std::move(player_settings);

    // An override with nothing written appears as a null value under its player key.
    OrderedJson overrides = OrderedJson::object();
    for (const auto& entry : sorted_entries(settings.player_overrides.well_known)) {
        overrides[entry->first] = write_player_override(entry->second);
    }
    OrderedJson player_overrides = OrderedJson::object();
    player_overrides["well_known"] = std::move(overrides);
    json["player_overrides"] = std::move(player_overrides);

    json["players"] = write_players(settings.players);
}

namespace Config {

// Reached through the versioned serializer's `deserialize`. It builds a fresh `Settings` and
// returns it only once `from_json` has finished, so a throw leaves the caller's value untouched.
// Version 1 is read, version 2 is refused with the same message `from_json` uses, and any other
// number, such as 0 or 3, is an invalid value.
template <>
Settings to_latest<Settings>(const Json& json) {
    Settings settings;
    const auto version = detail::read_number<std::uint64_t>(detail::required_key(json, "version"), true);
    switch (version) {
    case 1:
        from_json(json, settings);
        return settings;
    case 2:
        throw util::exception("settings version mismatch");
    default:
        throw util::exception("invalid value for settings version field");
    }
}

SettingsConfigVersion<2> migrate(const Settings&) {
    return SettingsConfigVersion<2>{};
}

// Three cases. The player-name id sets `use_player_name`. The default id changes nothing. Any
// other id is moved into `default_discord_application_id` when it is all digits, replacing a value
// already there, or is logged and dropped otherwise. `application_id` always ends as the default.
// A second run therefore hits the default case and changes nothing.
void migrate_legacy_application_id(Settings& settings) {
    if (settings.application_id == PLAYER_NAME_DISCORD_APPLICATION_ID) {
        settings.presence.use_player_name = true;
    } else if (settings.application_id != DEFAULT_DISCORD_APPLICATION_ID) {
        if (is_discord_application_id(settings.application_id)) {
            settings.default_discord_application_id.emplace(settings.application_id);
        } else {
            logging::warning() << "Settings: Ignoring the legacy Discord application id, which is not a "
                                  "decimal number";
        }
    }
    settings.application_id = std::string(DEFAULT_DISCORD_APPLICATION_ID);
}

} // namespace Config
