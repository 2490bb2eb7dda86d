#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "media/media_player.h"

class PlayerManager;

// The Discord application the presence uses unless the user chose another one.
inline constexpr std::string_view DEFAULT_DISCORD_APPLICATION_ID = "1100000000000000001";
// Another application of ours that older versions stored as "application_id" to have the player's
// name shown; finding it means that the user wanted the player's name.
inline constexpr std::string_view PLAYER_NAME_DISCORD_APPLICATION_ID = "1100000000000000002";

// Whether `id` can name a Discord application: a snowflake, 1 to 20 decimal digits. Anything else
// is refused by Discord, and would have the IPC client reconnect for ever.
bool is_discord_application_id(std::string_view id);

template <std::uint64_t Version>
struct SettingsConfigVersion;

// Every user setting: "settings.json". A plain value; other threads only ever receive copies.
template <>
struct SettingsConfigVersion<1> {
    enum class ActivityType : std::uint32_t { None = 0, Listening = 1, Watching = 2, Playing = 3 };
    enum class StatusDisplayType : std::uint32_t {
        None = 0,
        PlayerName = 1,
        MediaType = 2,
        TitleLine = 3,
        ArtistLine = 4,
    };
    enum class ProfileStatusDisplayType : std::uint32_t { None = 0, PlayerName = 1, MediaType = 2 };
    enum class CoverPlaceholder : std::uint32_t {
        None = 0,
        PlayerLogo = 1,
        PlayingPausedIcon = 2,
        CompactDisc = 3,
        MusicNote = 4,
        BrandLogo = 5,
    };
    enum class AppTheme : std::uint32_t { None = 0, System = 1, Light = 2, Dark = 3 };
    enum class MediaDetection : std::uint32_t { None = 0, SystemInterfaces = 1, AppleScriptAutomation = 2 };

    // The members of Presence that belong to the current activity type.
    struct PresenceProfile {
        bool swap_title_and_artist = false;
        bool single_line = false;
        bool artist_album_line = false;
        bool describe_artist = false;
        bool describe_album = false;
        bool show_album_name = false;
        bool show_playback_duration = false;
        bool show_no_song_information = false;
        StatusDisplayType display_type = StatusDisplayType::None;
        ProfileStatusDisplayType profile_display_type = ProfileStatusDisplayType::None;

        // What an activity type starts with when it has no saved profile yet.
        static PresenceProfile default_profile();

        friend bool operator==(const PresenceProfile&, const PresenceProfile&) = default;
    };

    struct Presence {
        bool show_branding = true;
        bool show_player_logo = true;
        bool show_paused_media = false;
        bool show_paused_media_duration = true;
        bool show_paused_media_timestamp = false;
        bool show_media_playing_icon = false;
        bool show_media_paused_icon = true;
        bool swap_title_and_artist = false;
        bool single_line = false;
        bool artist_album_line = false;
        StatusDisplayType display_type = StatusDisplayType::None;
        ProfileStatusDisplayType profile_display_type = ProfileStatusDisplayType::PlayerName;
        ActivityType activity_type = ActivityType::None;
        bool describe_artist = false;
        bool describe_album = false;
        bool show_album_name = true;
        bool show_playback_duration = true;
        bool show_no_song_information = false;
        CoverPlaceholder no_cover_placeholder = CoverPlaceholder::PlayerLogo;
        bool show_album_with_empty_artist = true;
        bool show_alternative_song_link_button = true;
        // Profiles of the activity types that are not current; never holds activity_type after a swap.
        std::unordered_map<ActivityType, PresenceProfile> saved_profiles;
        // Legacy, read from older documents only; normalize_settings turns them into the above.
        std::optional<bool> use_player_name;
        std::optional<bool> use_listening_activity_type;
        std::optional<PresenceProfile> saved_profile;

        PresenceProfile profile() const;
        void set_profile(const PresenceProfile& profile);
        // Saves the current profile under the current activity type and restores the profile of
        // `activity_type` (or the default profile), which then becomes current.
        void swap_profile(ActivityType activity_type);
    };

    struct Experimental {
        std::optional<std::uint64_t> presence_update_limiter_count;
        std::optional<std::int64_t> presence_update_limiter_time_frame;
    };

    struct Features {
        bool proxy_cover_images = true;
        bool always_proxy_cover_images = false;
    };

    struct ExternalServices {
        bool tidal = true;
        bool deezer = true;
        bool spotify = true;
        std::optional<bool> apple_music; // empty until decided
        bool itunes = false;
        bool musicbrainz = false;
    };

    struct MusicApiConfiguration {
        bool get_additional_artists = true;
        bool get_album_covers = true;
        bool get_animated_album_covers = false;
        bool guess_album = true;
        bool localize_results = true;
    };

    struct Miscellaneous {
        bool show_update_popups = true;
        bool show_first_launch_changelog = true;
        AppTheme tray_icon_theme_override = AppTheme::System;
        AppTheme tray_menu_theme_override = AppTheme::System;
        bool show_news_popups = true;
        std::optional<bool> autostart; // empty while the user has not chosen
    };

    struct Advanced {
        MediaDetection media_detection = MediaDetection::SystemInterfaces;
    };

    struct PlayerSettings {
        bool spotify_filter_advertisements = true;
        bool spotify_always_use_podcast_activity_name = false;
        bool spotify_only_show_podcasts = false;
        bool spotify_never_show_podcasts = false;
        bool apple_music_split_album_artist = true;
        bool deezer_filter_advertisements = true;
        bool deezer_always_use_podcast_activity_name = false;
        // Catalogue id of a player to the catalogue id of the player it is shown as.
        std::unordered_map<std::string, std::string> player_mapping;
    };

    // Per-player replacements of presence members; an empty member means no override.
    struct PlayerOverride {
        std::optional<bool> show_paused_media;
        std::optional<bool> show_media_playing_icon;
        std::optional<bool> show_player_logo;
        std::optional<StatusDisplayType> display_type;
        std::optional<ProfileStatusDisplayType> profile_display_type;
        std::optional<ActivityType> activity_type;
        std::optional<bool> use_player_name; // legacy, read only

        bool empty() const;
    };

    struct PlayerOverrides {
        std::unordered_map<std::string, PlayerOverride> well_known; // by catalogue id
    };

    // The sharing state of one player.
    struct State {
        bool enabled = false;        // the player is shared
        bool user_modified = false;  // the user set this state
        bool force_disabled = false; // held disabled; never together with enabled

        // A decided state records a choice that the sharing policy never overwrites.
        bool decided() const { return user_modified || force_disabled; }

        friend bool operator==(const State&, const State&) = default;
    };

    struct Players {
        std::unordered_map<std::string, State> well_known;               // by catalogue id
        std::unordered_map<media::MediaPlayerIdentifier, State> unknown; // players the catalogue lacks
    };

    std::uint64_t version = 1;
    Experimental experimental;
    // Outer level: the document held the key; inner level: the id, or null.
    std::optional<std::optional<std::string>> default_discord_application_id;
    bool enabled = true;
    bool disable_all_players_by_default = false;
    std::optional<std::string> language; // empty: the system's language
    Presence presence;
    Features features;
    ExternalServices external_services;
    MusicApiConfiguration music_api_configuration;
    Miscellaneous miscellaneous;
    Advanced advanced;
    PlayerSettings player_settings;
    PlayerOverrides player_overrides;
    Players players;
    std::string application_id{DEFAULT_DISCORD_APPLICATION_ID}; // legacy; read, never written

    // The user's own Discord application, when the settings name one that Discord can accept.
    std::optional<std::string> custom_discord_application_id() const;
    // The Discord application to use: the user's valid choice when there is one, else the default.
    std::string discord_application_id() const;

    // The state stored for the player, under its catalogue id when the catalogue knows it, else under
    // the identifier. Main thread (or under the settings manager's lock).
    std::optional<State> get_player_state(PlayerManager& players,
                                          const media::MediaPlayerIdentifier& player) const;
    void set_player_state(PlayerManager& players, const media::MediaPlayerIdentifier& player, State state);
};

// The next document version, which this build does not read; it holds only its version.
template <>
struct SettingsConfigVersion<2> {
    std::uint64_t version = 2;
};

// The document's reader (absent keys keep their values) and writer (keys in a fixed order).
// The reader throws util::exception or nlohmann's errors for a document it cannot read.
void from_json(const nlohmann::json& json, SettingsConfigVersion<1>& settings);
void to_json(nlohmann::ordered_json& json, const SettingsConfigVersion<1>& settings);

namespace Config {

// Throws util::exception "settings version mismatch" for version 2, "invalid value for settings
// version field" for any other but 1, and nlohmann's errors for a root without a numeric "version".
template <>
SettingsConfigVersion<1> to_latest<SettingsConfigVersion<1>>(const nlohmann::json& json);

SettingsConfigVersion<2> migrate(const SettingsConfigVersion<1>& settings);

// What start-up does with the legacy "application_id": our old player-name application becomes
// "use the player's name", any other valid id but the default becomes the user's chosen application;
// an id that is no decimal number is logged and dropped.
void migrate_legacy_application_id(SettingsConfigVersion<1>& settings);

} // namespace Config
