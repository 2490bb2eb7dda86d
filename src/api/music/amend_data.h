#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/music/album_cover.h"
#include "media/media.h"

namespace api::music {

// What a music-service lookup may write into a media item.
struct AmendOptions {
    bool get_additional_artists = true;
    bool get_album_covers = true;
    bool get_animated_album_covers = true;
    bool guess_album = true;

    friend bool operator==(const AmendOptions&, const AmendOptions&) = default;
};

// What one found track contributes to a media item.
struct AmendData {
    MediaType type = MediaType::Music;
    // The track's artists that the query's artist text does not already name.
    std::vector<std::string> additional_artists;
    // The album was not confirmed by the query's own album.
    bool guessed = true;
    std::optional<std::string> album; // for a podcast episode: the show
    AlbumCoverSizes album_covers;
    AlbumCoverSizes animated_album_covers;
    AlbumCoverSizes animated_first_frames;
    MediaCoverFormat animated_format = MediaCoverFormat::Unspecified;
    std::optional<std::string> url;
    std::optional<std::string> podcast_url; // used for podcast episodes when `url` is absent
    std::optional<std::int64_t> duration;   // milliseconds

    // Writes this result into a private copy of a media item as far as `options` allow: the kind,
    // additional artists, an album only where the media has none, covers only where the album is
    // confirmed (or guessed and allowed, then marked as guessed), the link, and a duration where the
    // media has none. Every link, cover and animated cover must be an https URL: any other is left
    // out with a warning. Never fails.
    void apply(Media& media, const AmendOptions& options) const;
};

} // namespace api::music
