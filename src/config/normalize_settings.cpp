/*
 * Brings a settings document into a consistent form through a fixed chain of repair passes run by
 * normalize_settings: catalogue-dependent removals, contradicting state flags, override limits for
 * streaming services, player mappings, enumerations left at None, migration of legacy presence
 * members and finally the alignment of the two display types. Repairs that drop or change user
 * data log a warning, mostly through log_invariant. The order matters: unknown players go before
 * overrides are repaired, and the legacy migration writes profile display types before
 * align_display_types reconciles them. The player manager is only asked for players by id and is
 * never changed.
 */
#include "config/normalize_settings.h"

#include <algorithm>

#include "media/player_manager.h"
#include "util/logging.h"

using Settings = SettingsConfigVersion<1>;

namespace {

// The id is appended straight after the text, so every caller's text ends with ": ".
void log_invariant(const char* text, const std::string& id) {
    logging::warning() << "Settings: Invariant violation: " << text << id;
}

// Both maps are keyed by catalogue id; an id that get_player no longer resolves is logged and
// erased, continuing from the iterator erase returns.
void remove_unknown_players(Settings& settings, PlayerManager& players) {
    auto& well_known = settings.players.well_known;
    for (auto it = well_known.begin(); it != well_known.end();) {
        if (players.get_player(it->first)) {
            ++it;
            continue;
        }
        log_invariant("Well-known player in settings is unknown: ", it->first);
        it = well_known.erase(it);
    }
    auto& overrides = settings.player_overrides.well_known;
    for (auto it = overrides.begin(); it != overrides.end();) {
        if (players.get_player(it->first)) {
            ++it;
            continue;
        }
        log_invariant("Well-known player for settings override is unknown: ", it->first);
        it = overrides.erase(it);
    }
}

// Enabled and force-disabled together contradict each other; enabled wins and the force flag is
// cleared, in the map keyed by catalogue id and in the one keyed by media identifier alike.
void repair_states(Settings& settings) {
    for (auto& [id, state] : settings.players.well_known) {
        if (state.enabled && state.force_disabled) {
            log_invariant("Cannot force-disable an enabled player: ", id);
            state.force_disabled = false;
        }
    }
    for (auto& [identifier, state] : settings.players.unknown) {
        if (state.enabled && state.force_disabled) {
            log_invariant("Cannot force-disable an enabled player: ", identifier.id);
            state.force_disabled = false;
        }
    }
}

void repair_overrides(Settings& settings, PlayerManager& players) {
    auto& overrides = settings.player_overrides.well_known;
    for (auto& [id, player_override] : overrides) {
        const auto entry = players.get_player(id);
        // Players that are no streaming service, and ids without an entry, keep every override
        // member.
        if (!entry || !entry->service) {
            continue;
        }
        // A streaming service shows its own logo and never a playing icon.
        if (player_override.show_media_playing_icon) {
            log_invariant("Cannot override playing icon setting for ", entry->id);
            player_override.show_media_playing_icon.reset();
        }
        if (player_override.show_player_logo) {
            log_invariant("Cannot override player logo setting for ", entry->id);
            player_override.show_player_logo.reset();
        }
    }
    // Overrides whose empty() reports true are removed, including those emptied by the two resets
    // above.
    std::erase_if(overrides, [](const auto& entry) { return entry.second.empty(); });
}

// A mapping stays only when its key is a catalogue player whose represents list holds the mapped
// value; for example the mapping "a" to "b" survives only when player "a" lists "b".
void repair_player_mapping(Settings& settings, PlayerManager& players) {
    std::erase_if(settings.player_settings.player_mapping, [&](const auto& mapping) {
        const auto entry = players.get_player(mapping.first);
        return !entry || std::find(entry->represents.begin(), entry->represents.end(), mapping.second) ==
                             entry->represents.end();
    });
}

void migrate_legacy_presence(Settings& settings) {
    auto& presence = settings.presence;
    // The legacy use_player_name switch picks the profile display type, true giving PlayerName and
    // false MediaType, while the status line becomes ArtistLine; the per-player overrides are
    // migrated only inside this branch, that is only when the global legacy member is present.
    if (presence.use_player_name) {
        const auto profile_display_type = *presence.use_player_name
                                              ? Settings::ProfileStatusDisplayType::PlayerName
                                              : Settings::ProfileStatusDisplayType::MediaType;
        presence.display_type = Settings::StatusDisplayType::ArtistLine;
        presence.profile_display_type = profile_display_type;
        presence.use_player_name.reset();
        for (auto& [id, player_override] : settings.player_overrides.well_known) {
            if (player_override.use_player_name) {
                player_override.profile_display_type = *player_override.use_player_name
                                                           ? Settings::ProfileStatusDisplayType::PlayerName
                                                           : Settings::ProfileStatusDisplayType::MediaType;
                player_override.use_player_name.reset();
            }
        }
    } else if (presence.display_type == Settings::StatusDisplayType::None) {
        presence.display_type = Settings::StatusDisplayType::ArtistLine;
    }

    // The legacy listening switch sets the activity type: true gives Listening, false gives
    // Playing.
    if (presence.use_listening_activity_type) {
        const bool listening = *presence.use_listening_activity_type;
        presence.activity_type =
            listening ? Settings::ActivityType::Listening : Settings::ActivityType::Playing;
        // For example with listening true the one old profile is filed under Playing; when Playing
        // already has a saved profile, that newer one is kept and the old one is dropped.
        if (presence.saved_profile) {
            // The old profile belonged to the activity type that was not in use.
            const auto other =
                listening ? Settings::ActivityType::Playing : Settings::ActivityType::Listening;
            if (presence.saved_profiles.contains(other)) {
                logging::warning() << "Settings: Found an old and new saved presence profile for the same "
                                      "activity type, discarding the old one";
            } else {
                presence.saved_profiles.emplace(other, *presence.saved_profile);
            }
        }
        // Both legacy members are cleared, so a second run takes the else branch and changes
        // nothing.
        presence.use_listening_activity_type.reset();
        presence.saved_profile.reset();
    } else {
        if (presence.activity_type == Settings::ActivityType::None) {
            presence.activity_type = Settings::ActivityType::Listening;
        }
        // Without the switch there is no telling which activity type the old profile belonged to,
        // so it is discarded.
        if (presence.saved_profile) {
            presence.saved_profile.reset();
            logging::warning() << "Settings: Found an unrecognized old saved presence profile, discarding it";
        }
    }

    // saved_profiles only holds profiles of activity types not in use; one for the current type is
    // removed, whether it came from the migration above or from the loaded document.
    if (presence.saved_profiles.erase(presence.activity_type) > 0) {
        logging::warning() << "Settings: Found a saved profile for the current activity type, discarding it";
    }
}

// The display text after the activity verb and the one on the profile card name the same thing
// when the first is the player's name or the media type.
void align_display_types(Settings& settings) {
    using StatusDisplayType = Settings::StatusDisplayType;
    using ProfileStatusDisplayType = Settings::ProfileStatusDisplayType;
    auto& presence = settings.presence;
    // The global status type decides: PlayerName or MediaType forces the profile type to match,
    // any other status type leaves it free.
    if (presence.display_type == StatusDisplayType::PlayerName) {
        presence.profile_display_type = ProfileStatusDisplayType::PlayerName;
    } else if (presence.display_type == StatusDisplayType::MediaType) {
        presence.profile_display_type = ProfileStatusDisplayType::MediaType;
    }
    for (auto& [id, player_override] : settings.player_overrides.well_known) {
        // Each override first follows the same rule for its own status type.
        if (player_override.display_type == StatusDisplayType::PlayerName) {
            player_override.profile_display_type = ProfileStatusDisplayType::PlayerName;
        } else if (player_override.display_type == StatusDisplayType::MediaType) {
            player_override.profile_display_type = ProfileStatusDisplayType::MediaType;
        }
        // An override that sets a profile type conflicting with its effective status type, its own
        // or else the global one, gets its status type flipped instead: profile MediaType under a
        // global PlayerName sets the override's display_type to MediaType.
        if (player_override.profile_display_type) {
            const auto effective = player_override.display_type.value_or(presence.display_type);
            const auto profile = *player_override.profile_display_type;
            if (profile == ProfileStatusDisplayType::PlayerName &&
                effective == StatusDisplayType::MediaType) {
                player_override.display_type = StatusDisplayType::PlayerName;
            } else if (profile == ProfileStatusDisplayType::MediaType &&
                       effective == StatusDisplayType::PlayerName) {
                player_override.display_type = StatusDisplayType::MediaType;
            }
        }
    }
}

} // namespace

void normalize_settings(Settings& settings, const std::shared_ptr<PlayerManager>& players) {
    // Removal runs first, so the later passes deal only with catalogue players.
    remove_unknown_players(settings, *players);
    repair_states(settings);
    repair_overrides(settings, *players);

    auto& presence = settings.presence;
    // artist_album_line wins over single_line when both are on.
    if (presence.single_line && presence.artist_album_line) {
        presence.single_line = false;
    }
    // The paused duration wins over the paused timestamp.
    if (presence.show_paused_media_timestamp && presence.show_paused_media_duration) {
        presence.show_paused_media_timestamp = false;
    }

    repair_player_mapping(settings, *players);

    auto& miscellaneous = settings.miscellaneous;
    // None means unset in these enumerations; each gets its default, System for both themes and
    // SystemInterfaces for media detection.
    if (miscellaneous.tray_icon_theme_override == Settings::AppTheme::None) {
        miscellaneous.tray_icon_theme_override = Settings::AppTheme::System;
    }
    if (miscellaneous.tray_menu_theme_override == Settings::AppTheme::None) {
        miscellaneous.tray_menu_theme_override = Settings::AppTheme::System;
    }
    if (settings.advanced.media_detection == Settings::MediaDetection::None) {
        settings.advanced.media_detection = Settings::MediaDetection::SystemInterfaces;
    }

    // Migration runs before alignment because it may write profile display types that alignment
    // then reconciles with the status types.
    migrate_legacy_presence(settings);
    align_display_types(settings);

    auto& player_settings = settings.player_settings;
    // Showing only podcasts wins over never showing them.
    if (player_settings.spotify_only_show_podcasts && player_settings.spotify_never_show_podcasts) {
        player_settings.spotify_never_show_podcasts = false;
    }

    auto& services = settings.external_services;
    // An absent apple_music is derived from the legacy itunes switch, which is then cleared:
    // itunes true gives apple_music true and itunes false. When both are on, itunes is cleared.
    if (!services.apple_music) {
        services.apple_music = false;
        if (services.itunes) {
            services.apple_music = true;
            services.itunes = false;
        }
    } else if (*services.apple_music && services.itunes) {
        services.itunes = false;
    }
}
