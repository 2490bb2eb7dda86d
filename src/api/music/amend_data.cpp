/*
 * Copies one found track's AmendData into a media item. Helpers take the largest cover of each
 * size set and any link, and keep each only when it is an https URL. apply() then uses the
 * result's kind and whether its album was confirmed to decide what reaches the media. Covers are
 * worked out once up front and written through one lambda, so the podcast and music branches check
 * the options the same way.
 */
#include "api/music/amend_data.h"

#include <limits>

#include "api/util.h"
#include "util/logging.h"

namespace api::music {

namespace {

// The URL of the largest image, when it is an https URL.
std::optional<std::string> largest_https(const AlbumCoverSizes& covers, const char* what) {
    if (covers.empty()) {
        return std::nullopt;
    }
    // The greatest possible size is asked for, so the largest cover held is chosen; the set is
    // known not to be empty here.
    const std::string& url = covers.get(std::numeric_limits<std::uint64_t>::max()).url;
    if (!api::util::is_https_url(url)) {
        logging::warning() << "Music API: Dropped a " << what
                           << " that is not an https URL: " << logging::quoted(url);
        return std::nullopt;
    }
    return url;
}

std::optional<std::string> https_link(const std::optional<std::string>& url) {
    // An absent link passes through as absent; only a present link that is not https is dropped.
    if (url && !api::util::is_https_url(*url)) {
        logging::warning() << "Music API: Dropped a link that is not an https URL: " << logging::quoted(*url);
        return std::nullopt;
    }
    return url;
}

bool is_carried_format(MediaCoverFormat format) {
    return format == MediaCoverFormat::Mp4 || format == MediaCoverFormat::M3u8 ||
           format == MediaCoverFormat::Gif;
}

} // namespace

void AmendData::apply(Media& media, const AmendOptions& options) const {
    media.type = type;

    const auto cover = largest_https(album_covers, "cover");
    const auto animated = largest_https(animated_album_covers, "animated cover");
    const auto format = is_carried_format(animated_format) ? animated_format : MediaCoverFormat::Unspecified;
    // A first frame is looked up only when an animated cover survived, so a frame is never written
    // without its video.
    const auto first_frame = animated ? largest_https(animated_first_frames, "first frame") : std::nullopt;

    const auto write_covers = [&](bool proxy) {
        if (options.get_album_covers && cover) {
            media.cover_url = MediaCoverUrl(*cover, media.metadata.album, MediaCoverFormat::Unspecified);
            media.cover_url_guessed = proxy;
        }
        if (options.get_animated_album_covers && animated) {
            media.animated_cover_url = MediaCoverUrl(*animated, media.metadata.album, format);
            media.cover_url_guessed = proxy;
            if (first_frame) {
                media.animated_cover_first_frame_url = *first_frame;
            }
        }
    };

    switch (type) {
    case MediaType::Podcast:
        if (album) {
            // The show replaces the artist credits, so both the artist and the additional artists
            // are cleared.
            media.metadata.artist.reset();
            media.metadata.additional_artists.clear();
            media.metadata.album = album;
            if (!guessed) {
                write_covers(false);
                if (auto link = https_link(podcast_url)) {
                    media.url = std::move(link);
                }
            }
        }
        break;
    case MediaType::Music:
        if (options.get_additional_artists && !additional_artists.empty()) {
            media.metadata.additional_artists = additional_artists;
        }
        // When the media names its own album, that album is kept and covers are added only for a
        // confirmed match.
        if (media.metadata.album) {
            if (!guessed) {
                write_covers(false);
            }
        } else if (!guessed || options.guess_album) {
            if (album) {
                media.metadata.album = album;
            }
            write_covers(guessed);
        }
        break;
    }

    if (auto link = https_link(url)) {
        media.url = std::move(link);
    }
    // A duration of zero counts as unknown; a duration the media already has is never replaced.
    if (media.playback.duration == 0 && duration) {
        media.playback.set_duration(*duration);
    }
}

} // namespace api::music
