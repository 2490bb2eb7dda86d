#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/media_cover_image.h"
#include "media/media_source.h"

namespace media {

// Milliseconds since the Unix epoch on the system clock: the time base of every instant in a Media.
std::int64_t now_ms();

} // namespace media

enum class MediaType : std::int32_t {
    Music = 0,
    Podcast = 1,
};

// What a cover URL points to. Every `cover_url` is Unspecified (a still image); music services deliver
// animated covers as Mp4 or M3u8, and the video cover converter turns them into Gif.
enum class MediaCoverFormat : std::int32_t {
    Unspecified = 0,
    Mp4 = 1,
    M3u8 = 2,
    Gif = 3,
};

struct MediaCoverUrl {
    std::optional<std::string> album; // the album the cover belongs to; stored as given
    std::string url;
    MediaCoverFormat format = MediaCoverFormat::Unspecified;

    MediaCoverUrl(std::string url, std::optional<std::string> album = std::nullopt,
                  MediaCoverFormat format = MediaCoverFormat::Unspecified);

    friend bool operator==(const MediaCoverUrl&, const MediaCoverUrl&) = default;
};

struct MediaMetadata {
    std::string title;
    std::optional<std::string> artist;
    std::vector<std::string> additional_artists;
    std::optional<std::string> album;
    std::optional<std::string> album_artist;

    // Empty artist, album and album artist become absent; a missing artist falls back to the
    // album artist.
    MediaMetadata(std::string title, std::optional<std::string> artist = std::nullopt,
                  std::optional<std::string> album = std::nullopt,
                  std::optional<std::string> album_artist = std::nullopt);
};

// Playback state in milliseconds; `position` was valid at `position_timestamp` (ms since the epoch).
// The operations without a `now` argument read the system clock.
struct MediaPlayback {
    std::int64_t duration = 0; // 0: no length was reported
    std::int64_t position = 0;
    std::int64_t position_timestamp = 0;
    bool playing = false;

    // The position reached at `now`: advancing while playing, never beyond a non-zero duration, never
    // negative.
    std::int64_t current_position(std::int64_t now) const;
    std::int64_t current_position() const;

    // Re-bases the position to `now` before changing the flag; does nothing when the flag is unchanged.
    void set_playing(bool flag, std::int64_t now);
    void set_playing(bool flag);

    // Limits the position to [0, duration] (duration 0: no upper limit) and the timestamp to [0, now].
    void set_position(std::int64_t position, std::int64_t timestamp, std::int64_t now);
    void set_position(std::int64_t position, std::int64_t timestamp);

    // Negative becomes 0; the position is not re-based.
    void set_duration(std::int64_t duration);
};

// One detected media item. Once shared (as std::shared_ptr<Media const>) it is never changed again;
// whoever changes it works on a copy, which shares `source` and `cover_image` with the original.
struct Media {
    MediaType type = MediaType::Music;
    std::int64_t created_at = 0; // ms since the epoch
    std::shared_ptr<const media::MediaSource> source;
    MediaMetadata metadata;
    MediaPlayback playback;
    std::shared_ptr<LazyMediaCoverImage> cover_image; // may be null
    std::optional<MediaCoverUrl> cover_url;
    std::optional<MediaCoverUrl> animated_cover_url;
    std::optional<std::string> animated_cover_first_frame_url;
    // The cover_url came from a lookup with a guessed album, so the player's own picture is preferred.
    bool cover_url_guessed = false;
    std::optional<std::string> url;

    // Copies `source` into a new shared object. A duration below 1 is stored as 0.
    Media(const media::MediaSource& source, const MediaMetadata& metadata, bool playing,
          std::int64_t duration);

    // A null image keeps the earlier cover.
    void set_cover_image(std::shared_ptr<const MediaCoverImage> image);
    void set_url(std::string url);

    // The selected player of the source.
    const media::MediaPlayer& player() const { return source->selected_player(); }
};

// One-line text for the log: title, artists, album, player, each cut as logging::quoted cuts it;
// with `details` also the position, duration, playing state and where the cover comes from.
std::string to_string(const Media& media, bool details);
