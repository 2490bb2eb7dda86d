/*
 * Drops Spotify advertisements. The filter checks the element's catalogue player first, then the
 * media's duration and album; everything else passes.
 */
#include "definitions/filters/spotify_advertisements.h"

#include <cstdint>

#include "util/logging.h"

namespace definitions::filters {

namespace {

constexpr std::uint32_t spotify_player = 3;
// Just short of a minute: an item of 60000 ms always passes, while one of 59999 ms or less is
// judged by its album.
constexpr std::int64_t longest_advertisement_ms = 59999;

} // namespace

const pipeline::Hook::PlayerNumbers& SpotifyAdvertisements::well_known_players() const {
    static const PlayerNumbers players{spotify_player};
    return players;
}

bool SpotifyAdvertisements::operator()(pipeline::PipelineElement& element) {
    // Players without catalogue entry pass the pipeline's player test, so it is made here again.
    const auto info = element.player_info();
    if (!info || info->id() != spotify_player) {
        return true;
    }
    const auto media = std::as_const(element).media();
    // A 30000 ms item without an album is dropped; the same item with an album passes.
    if (media->playback.duration > longest_advertisement_ms || media->metadata.album.has_value()) {
        return true;
    }
    logging::info() << "SpotifyAdvertisements: Filtered out advertisement";
    return false;
}

} // namespace definitions::filters
