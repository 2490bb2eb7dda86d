#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace api::music {

// What a player reported about a track: the question every music service answers. Compared and
// hashed byte for byte; an absent artist or album differs from an empty one.
struct TrackIdentity {
    std::string title;
    std::optional<std::string> artist;
    std::optional<std::string> album;

    TrackIdentity(std::string title_, std::optional<std::string> artist_ = std::nullopt,
                  std::optional<std::string> album_ = std::nullopt)
        : title(std::move(title_)),
          artist(std::move(artist_)),
          album(std::move(album_)) {}

    // "<title>[ by <artist>][ on <album>]", for messages.
    std::string to_string() const;

    // The search text "<artist> - <title>", or the title alone without an artist. With a maximum of
    // m > 0 bytes the title keeps at most m / 2 bytes, the artist at most m - m / 2, and the whole
    // at most m; every cut falls between characters, never inside a UTF-8 sequence. 0: no limit.
    std::string format_artist_title(std::size_t max_length) const;

    // How many results to ask a service for: `short_limit` for the shortest queries, falling linearly
    // to `long_limit` for queries of title and artist of 25 bytes or more.
    std::size_t determine_result_limit(std::size_t long_limit, std::size_t short_limit) const;

    friend bool operator==(const TrackIdentity&, const TrackIdentity&) = default;
};

} // namespace api::music

template <>
struct std::hash<api::music::TrackIdentity> {
    std::size_t operator()(const api::music::TrackIdentity& identity) const noexcept;
};
