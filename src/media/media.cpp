/*
 * Implements the media item model: metadata cleanup, playback position arithmetic and the log line
 * for a Media. MediaPlayback stores a position together with the instant it was valid and
 * extrapolates it while playing. For that reason every change first rebases the position to the
 * moment of the change. All instants are milliseconds from media::now_ms, and the overloads
 * without a time read it once per call.
 */
#include "media/media.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "media/service_endpoints.h"
#include "util/logging.h"

namespace media {

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace media

namespace {

std::optional<std::string> non_empty(std::optional<std::string> text) {
    // Only a present empty text is dropped; an absent one stays absent.
    if (text.has_value() && text->empty()) {
        return std::nullopt;
    }
    return text;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // On overflow the sum saturates in the direction of b: max plus 1 gives max, and min plus -1
    // gives min.
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    return sum;
}

std::string format_time(std::int64_t ms) {
    // Minutes are neither padded nor wrapped, and seconds take two digits: 125000 ms gives 2:05,
    // and 3725000 ms gives 62:05.
    return fmt::format("{:01}:{:02}", ms / 60000, (ms / 1000) % 60);
}

// Everything between "://" and the next "/", unparsed: a port, user information or query stays.
std::string url_host(const std::string& url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) {
        return {};
    }
    const auto host_start = scheme_end + 3;
    const auto host_end = url.find('/', host_start);
    return url.substr(host_start, host_end == std::string::npos ? std::string::npos : host_end - host_start);
}

} // namespace

MediaCoverUrl::MediaCoverUrl(std::string url_, std::optional<std::string> album_, MediaCoverFormat format_)
    : album(std::move(album_)),
      url(std::move(url_)),
      format(format_) {}

MediaMetadata::MediaMetadata(std::string title_, std::optional<std::string> artist_,
                             std::optional<std::string> album_, std::optional<std::string> album_artist_)
    : title(std::move(title_)),
      artist(non_empty(std::move(artist_))),
      album(non_empty(std::move(album_))),
      album_artist(non_empty(std::move(album_artist_))) {
    // The fallback runs after the empty texts are dropped, so an empty album artist never fills
    // the artist.
    if (!artist.has_value() && album_artist.has_value()) {
        artist = album_artist;
    }
}

std::int64_t MediaPlayback::current_position(std::int64_t now) const {
    std::int64_t elapsed = 0;
    if (playing) {
        // A clock reading before the timestamp counts as no time passed, and a negative clock
        // counts as 0.
        elapsed = std::max<std::int64_t>(0, std::max<std::int64_t>(now, 0) - position_timestamp);
    }
    // Position 10000 at timestamp 1000, read at 4000 while playing, gives 13000; with duration
    // 12000 the result becomes 12000.
    std::int64_t p = saturating_add(position, elapsed);
    if (duration != 0 && p >= duration) {
        p = duration;
    }
    return std::max<std::int64_t>(p, 0);
}

std::int64_t MediaPlayback::current_position() const {
    return current_position(media::now_ms());
}

void MediaPlayback::set_playing(bool flag, std::int64_t now) {
    if (flag == playing) {
        return;
    }
    // The position is rebased using the old flag, so pausing freezes the point reached and
    // resuming counts from now.
    position = current_position(now);
    position_timestamp = std::max<std::int64_t>(now, 0);
    playing = flag;
}

void MediaPlayback::set_playing(bool flag) {
    set_playing(flag, media::now_ms());
}

void MediaPlayback::set_position(std::int64_t position_, std::int64_t timestamp, std::int64_t now) {
    if (duration != 0) {
        position_ = std::min(position_, duration);
    }
    position = std::max<std::int64_t>(position_, 0);
    // A future timestamp is pulled back to now, so the position starts advancing at once instead
    // of waiting for that instant.
    position_timestamp = std::max<std::int64_t>(std::min(timestamp, now), 0);
}

void MediaPlayback::set_position(std::int64_t position_, std::int64_t timestamp) {
    set_position(position_, timestamp, media::now_ms());
}

void MediaPlayback::set_duration(std::int64_t duration_) {
    duration = std::max<std::int64_t>(duration_, 0);
}

Media::Media(const media::MediaSource& source_, const MediaMetadata& metadata_, bool playing,
             std::int64_t duration)
    : created_at(media::now_ms()),
      source(std::make_shared<const media::MediaSource>(source_)),
      metadata(metadata_) {
    // The item starts paused at 0, stamped with its creation time. set_playing then rebases with
    // no time elapsed and starts the clock.
    playback.duration = duration < 1 ? 0 : duration;
    playback.position = 0;
    playback.position_timestamp = created_at;
    playback.playing = false;
    if (playing) {
        playback.set_playing(true, created_at);
    }
}

void Media::set_cover_image(std::shared_ptr<const MediaCoverImage> image) {
    if (image) {
        // Each new image is wrapped in its own LazyMediaCoverImage, which replaces the earlier
        // wrapper.
        cover_image = std::make_shared<LazyMediaCoverImage>(std::move(image));
    }
}

void Media::set_url(std::string url_) {
    url = std::move(url_);
}

std::string to_string(const Media& media, bool details) {
    // Every text a player reports is quoted on its own, so that one huge title leaves the rest whole.
    using logging::quoted_text;
    const auto& metadata = media.metadata;
    std::string text = quoted_text(metadata.title);
    // Artists are quoted as one piece, the connecting words included. With no artist but
    // additional artists, the piece starts with " and ".
    std::string artists;
    if (metadata.artist.has_value()) {
        artists += " by " + *metadata.artist;
    }
    for (std::size_t i = 0; i < metadata.additional_artists.size(); ++i) {
        artists += (i == 0 ? " and " : ", ") + metadata.additional_artists[i];
    }
    text += quoted_text(artists);
    if (metadata.album.has_value()) {
        text += " on " + quoted_text(*metadata.album);
    }
    const auto& player = media.player();
    text += " via " + quoted_text(player.display_name(true)) + " (" + quoted_text(player.identifier.id) + ")";

    if (details) {
        // One clock reading for minutes and seconds, so that they always belong to the same instant.
        const auto& playback = media.playback;
        text += " [" + format_time(playback.current_position()) + "/" +
                (playback.duration == 0 ? std::string("?") : format_time(playback.duration)) + " " +
                (playback.playing ? "playing" : "paused") + "]";

        if (media.cover_url.has_value()) {
            auto host = url_host(media.cover_url->url);
            // The content proxy's host is logged as "proxy"; any other host is logged as parsed.
            if (host == media::content_proxy_host()) {
                host = "proxy";
            }
            // A loaded image adds "image/" before the host.
            text += (media.cover_image ? " [cover:image/" : " [cover:") + host + "]";
        } else {
            text += media.cover_image ? " [cover:image]" : " [cover:none]";
        }
    }
    return text;
}
