/*
 * Splits an Apple Music artist of the form "Artist — Album" into artist and album when no album is
 * set. It cuts at the first em dash and trims ASCII white space on both sides, and it names player
 * number 8 as its well-known player.
 */
#include "definitions/transformers/apple_music_split_album_artist.h"

#include <cstdint>
#include <string>

#include "util/logging.h"
#include "util/text.h"

namespace definitions::transformers {

namespace {

constexpr std::uint32_t apple_music_player = 8;

} // namespace

const pipeline::Hook::PlayerNumbers& AppleMusicSplitAlbumArtist::well_known_players() const {
    static const PlayerNumbers players{apple_music_player};
    return players;
}

void AppleMusicSplitAlbumArtist::operator()(pipeline::PipelineElement& element) {
    auto& metadata = element.media()->metadata;
    // Only an artist with no album is split, so an album that is already set is never overwritten.
    if (!metadata.artist.has_value() || metadata.album.has_value()) {
        return;
    }
    const std::string_view artist = *metadata.artist;
    const auto separator = artist.find(to_search);
    if (separator == std::string_view::npos) {
        return;
    }
    auto before = artist.substr(0, separator);
    while (!before.empty() && util::is_ascii_space(before.back())) {
        before.remove_suffix(1);
    }
    // Example: "Band  —  Record" gives "Band" before the dash, trimmed from the right, and
    // "Record" after it, trimmed from the left.
    auto after = artist.substr(separator + to_search.size());
    while (!after.empty() && util::is_ascii_space(after.front())) {
        after.remove_prefix(1);
    }
    // Both may end up empty; the artist is assigned last since the views point into it.
    metadata.album = std::string(after);
    metadata.artist = std::string(before);
    logging::info() << "AppleMusicSplitAlbumArtist: Split artist and album";
}

} // namespace definitions::transformers
