/*
 * Builds the Discord presence for a media item from the version 1 settings. format resolves the
 * item's source to a known player through the player manager and applies that player's override
 * entry, if any. It then fills the activity and status display types, the two text lines, the
 * start and end times in seconds, the large and small images with their texts, and the buttons.
 * Later steps overwrite earlier ones: the playing or paused icon replaces a small player logo, and
 * the show_no_song_information setting clears the text lines and suppresses the cover, album text
 * and song link. The player manager is optional; without it no player, logo or override applies.
 */
#include "presence/discord_corvala_formatter.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "media/assets.h"

namespace presence {
namespace {

using Settings = SettingsConfigVersion<1>;
using ActivityType = Settings::ActivityType;
using StatusDisplayType = Settings::StatusDisplayType;
using CoverPlaceholder = Settings::CoverPlaceholder;

constexpr const char* en_dash_separator = " \xe2\x80\x93 ";
constexpr const char* em_dash_separator = " \xe2\x80\x94 ";

// Discord shows no end time further than a day ahead; a longer item is shown as a day long, and one
// of four days or more has no end at all.
constexpr std::int64_t max_shown_duration_ms = 86400000;
// One millisecond short of four days, so a duration of exactly four days is already unusable.
constexpr std::int64_t max_usable_duration_ms = 345599999;
// Paused media shows a frozen countdown that starts a year ahead, so that it never runs.
constexpr std::int64_t paused_start_offset_s = 31536000;

// Returns the override entry's value for `member` when there is an entry and it holds that value;
// otherwise returns the presence-wide setting passed as `fallback`.
template <typename T>
T overridden(const Settings::PlayerOverride* override_entry,
             std::optional<T> Settings::PlayerOverride::*member, T fallback) {
    if (override_entry != nullptr && (override_entry->*member).has_value()) {
        return *(override_entry->*member);
    }
    return fallback;
}

// Milliseconds to whole seconds, halves to the even second.
std::int64_t rounded_seconds(std::int64_t ms) {
    std::int64_t seconds = ms / 1000;
    const std::int64_t rest = ms % 1000;
    // Worked cases: 2500 gives 2 (2 is even), 3500 gives 4, 1501 gives 2 and 1499 gives 1.
    if (rest > 500 || (rest == 500 && seconds % 2 != 0)) {
        ++seconds;
    }
    return seconds;
}

std::int32_t discord_status_display_type(StatusDisplayType display, bool swap, bool single_line) {
    // Swapping title and artist also swaps which of the two line display types is chosen, so the
    // chosen line stays with the same text.
    if (swap) {
        if (display == StatusDisplayType::TitleLine) {
            display = StatusDisplayType::ArtistLine;
        } else if (display == StatusDisplayType::ArtistLine) {
            display = StatusDisplayType::TitleLine;
        }
    }
    switch (display) {
    case StatusDisplayType::TitleLine:
        return 2;
    case StatusDisplayType::ArtistLine:
        // With a single line, the artist line type maps to the same value as the title line,
        // because both texts then sit in details.
        return single_line ? 2 : 1;
    default:
        return 0;
    }
}

bool is_watching_or_playing(ActivityType type) {
    return type == ActivityType::Watching || type == ActivityType::Playing;
}

std::string join_artists(const MediaMetadata& metadata) {
    std::string text;
    bool first = true;
    const auto append = [&](const std::string& artist) {
        if (!first) {
            text += ", ";
        }
        text += artist;
        first = false;
    };
    if (metadata.artist.has_value()) {
        append(*metadata.artist);
    }
    for (const auto& artist : metadata.additional_artists) {
        append(artist);
    }
    return text;
}

} // namespace

// An empty clock falls back to media::now_ms, so `m_now` can always be called.
DiscordCorvalaFormatter::DiscordCorvalaFormatter(std::shared_ptr<PlayerManager> player_manager, WallClock now)
    : m_player_manager(std::move(player_manager)),
      m_now(now ? std::move(now) : WallClock(&media::now_ms)) {}

std::shared_ptr<const PlayerInfo> DiscordCorvalaFormatter::display_player(
    const PlayerManager& players, const std::shared_ptr<const PlayerInfo>& player, const Settings& settings) {
    // Only a player that represents others and has an entry in the settings' player mapping is
    // shown as another player. A mapping to an id that the manager does not know keeps the
    // original player.
    if (!player || player->represents.empty()) {
        return player;
    }
    const auto& mapping = settings.player_settings.player_mapping;
    const auto mapped = mapping.find(player->id);
    if (mapped == mapping.end()) {
        return player;
    }
    if (auto shown = players.get_player(mapped->second)) {
        return shown;
    }
    return player;
}

DiscordPresenceInfo DiscordCorvalaFormatter::format(const Media& media, const Settings& settings) const {
    const auto& presence = settings.presence;
    const auto& metadata = media.metadata;
    DiscordPresenceInfo info;

    // Players.
    std::shared_ptr<const PlayerInfo> player;
    // The override entry is looked up by the actual player's id, while names and logos come from
    // `shown_player`, which may be the mapped player.
    if (m_player_manager && media.source) {
        player = m_player_manager->is_well_known(*media.source);
    }
    const auto shown_player = m_player_manager ? display_player(*m_player_manager, player, settings) : player;
    const Settings::PlayerOverride* override_entry = nullptr;
    if (player) {
        const auto& overrides = settings.player_overrides.well_known;
        if (const auto found = overrides.find(player->id); found != overrides.end()) {
            override_entry = &found->second;
        }
    }

    // Activity and status display types.
    const ActivityType activity_type =
        overridden(override_entry, &Settings::PlayerOverride::activity_type, presence.activity_type);
    switch (activity_type) {
    case ActivityType::Listening:
        info.type = 2;
        break;
    case ActivityType::Watching:
        info.type = 3;
        break;
    default:
        info.type = 0;
        break;
    }
    info.status_display_type = discord_status_display_type(
        overridden(override_entry, &Settings::PlayerOverride::display_type, presence.display_type),
        presence.swap_title_and_artist, presence.single_line);

    // Album: the media's own, else the one its cover belongs to.
    std::optional<std::string> album = metadata.album;
    // This comes before the line layout, so an album known only from the cover can still take the
    // artist's place.
    if (!album && media.cover_url && media.cover_url->album) {
        album = media.cover_url->album;
    }

    // Lines.
    std::string line1 = metadata.title;
    std::string line2;
    // Example: with artist "A", additional artist "B" and describe_artist set, line2 becomes "by
    // A, B". With no artist, an album "X", and both show_album_with_empty_artist and
    // describe_album set, line2 becomes "on X".
    if (metadata.artist.has_value() || (album && presence.show_album_with_empty_artist)) {
        std::string artist_text = join_artists(metadata);
        if (presence.show_album_with_empty_artist && album) {
            if (artist_text.empty()) {
                artist_text = (presence.describe_album ? "on " : "") + *album;
                // Clearing the album here keeps it out of the state line and the large image text
                // below.
                album.reset(); // shown in the artist's place, nowhere else
            } else if (presence.describe_artist) {
                artist_text = "by " + artist_text;
            }
        } else if (presence.describe_artist && !artist_text.empty()) {
            artist_text = "by " + artist_text;
        }
        if (presence.swap_title_and_artist) {
            line1 = std::move(artist_text);
            line2 = metadata.title;
        } else {
            line2 = std::move(artist_text);
        }
    }

    // Details and state.
    const bool artist_line_in_use = presence.artist_album_line && !line2.empty();
    const std::string described_album =
        album ? (presence.describe_album ? "on " : "") + *album : std::string();
    if (presence.single_line) {
        // In single-line mode, both lines are joined into details with the en dash separator. The
        // album goes to state only for Watching or Playing activities, because a listening
        // activity uses the album as large image text instead.
        info.details = line2.empty() ? line1 : line1 + en_dash_separator + line2;
        if (is_watching_or_playing(activity_type) && presence.show_album_name && album) {
            info.state = described_album;
        }
    } else if (artist_line_in_use && album && presence.show_album_name) {
        info.details = line1;
        info.state = line2 + em_dash_separator + described_album;
    } else {
        info.details = line1;
        info.state = line2;
    }
    if (presence.show_no_song_information) {
        info.details.clear();
        info.state.clear();
    }

    // Times, in seconds.
    const std::int64_t now = m_now();
    // `limit` caps the shown length at a day, while `duration_usable` drops the end time entirely
    // for unknown, non-positive or four-day-or-longer durations.
    const std::int64_t duration = media.playback.duration;
    const std::int64_t limit = std::min(duration, max_shown_duration_ms);
    const bool duration_usable = duration > 0 && duration <= max_usable_duration_ms;
    if (media.playback.playing) {
        if (presence.show_playback_duration) {
            // The start time is set back by the current position, so the elapsed time Discord
            // counts up from it matches the playback position. For example, a 200400 ms track
            // gives an end 200 seconds after the start.
            info.start = (now - media.playback.current_position(now)) / 1000;
            if (duration_usable) {
                info.end = info.start + rounded_seconds(limit);
            }
        }
    } else if (presence.show_paused_media_timestamp) {
        // The timestamp setting takes precedence over the frozen countdown, so both are never set.
        info.start = media.created_at / 1000;
    } else if (presence.show_paused_media_duration && duration_usable && limit >= 1000) {
        info.start = now / 1000 + paused_start_offset_s;
        info.end = info.start + rounded_seconds(limit);
    }

    // Images.
    const bool show_logo =
        overridden(override_entry, &Settings::PlayerOverride::show_player_logo, presence.show_player_logo) ||
        (player && player->service);
    const bool shown_player_has_logo = shown_player && shown_player->discord_small_image_url.has_value();
    const auto set_small_logo = [&] {
        info.small_image = *shown_player->discord_small_image_url;
        info.small_text = shown_player->name;
    };
    const bool animated_gif =
        media.animated_cover_url && media.animated_cover_url->format == MediaCoverFormat::Gif;
    // An animated GIF cover takes priority over the still cover.
    if (animated_gif && !presence.show_no_song_information) {
        info.large_image = media.animated_cover_url->url;
        if (show_logo && shown_player_has_logo) {
            set_small_logo();
        }
    } else if (media.cover_url && !presence.show_no_song_information) {
        info.large_image = media.cover_url->url;
        if (show_logo && shown_player_has_logo) {
            set_small_logo();
        }
    } else {
        switch (presence.no_cover_placeholder) {
        case CoverPlaceholder::PlayerLogo:
            if (shown_player && shown_player->discord_large_image_url) {
                info.large_image = *shown_player->discord_large_image_url;
            } else {
                info.large_image = assets::get_presence_image_url(assets::PresenceImage::Logo);
            }
            break;
        case CoverPlaceholder::PlayingPausedIcon:
            info.large_image = assets::get_presence_image_url(
                media.playback.playing ? assets::PresenceImage::Playing : assets::PresenceImage::Paused);
            break;
        case CoverPlaceholder::CompactDisc:
            info.large_image = assets::get_presence_image_url(assets::PresenceImage::CompactDisc);
            break;
        case CoverPlaceholder::MusicNote:
            info.large_image = assets::get_presence_image_url(assets::PresenceImage::MusicNote);
            break;
        default:
            info.large_image = assets::get_presence_image_url(assets::PresenceImage::Logo);
            break;
        }
    }
    // Without a cover, a non-service player's logo still goes to the small image. With the
    // PlayerLogo placeholder it is skipped, because the logo may already be the large image.
    if (show_logo && presence.no_cover_placeholder != CoverPlaceholder::PlayerLogo && player &&
        !player->service && shown_player_has_logo) {
        set_small_logo();
    }

    // Large image text.
    if (!presence.show_no_song_information && album &&
        (is_watching_or_playing(activity_type) || (presence.show_album_name && !artist_line_in_use))) {
        // The "on " prefix depends on the presence-wide activity type, not on the per-player
        // override used elsewhere.
        const bool describe = presence.describe_album && presence.activity_type == ActivityType::Listening;
        info.large_text = (describe ? "on " : "") + *album;
    }

    // Playing and paused icons, in place of a small logo.
    if (presence.no_cover_placeholder != CoverPlaceholder::PlayingPausedIcon) {
        if (!media.playback.playing) {
            if (presence.show_media_paused_icon) {
                info.small_image = assets::get_presence_image_url(assets::PresenceImage::Paused);
                info.small_text = "Paused";
            }
        } else if (!player || !player->service) {
            const bool show_playing =
                player ? overridden(override_entry, &Settings::PlayerOverride::show_media_playing_icon,
                                    presence.show_media_playing_icon)
                       : presence.show_media_playing_icon;
            if (show_playing) {
                info.small_image = assets::get_presence_image_url(assets::PresenceImage::Playing);
                info.small_text = "Playing";
            }
        }
    }

    // Buttons, filled from the first.
    std::size_t button = 0;
    if (media.url && !presence.show_no_song_information) {
        std::string label =
            media.type == MediaType::Podcast ? "Listen to this podcast" : "Listen to this song";
        // Without a catalogue player there is no name to play on: the plain label stays.
        if (presence.show_alternative_song_link_button && shown_player) {
            // The alternative label names the shown player, which may be the mapped player rather
            // than the source player.
            label = "Play on " + shown_player->name;
        }
        info.buttons[button++] = {std::move(label), *media.url};
    }
    if (presence.show_branding) {
        info.buttons[button] = {"Get this status", download_page_url};
    }
    return info;
}

} // namespace presence
