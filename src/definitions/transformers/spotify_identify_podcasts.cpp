/*
 * Marks a Spotify item (player number 3) as a podcast episode when it has an album but no artist,
 * and logs the item; every other item passes through unchanged.
 */
#include "definitions/transformers/spotify_identify_podcasts.h"

#include <cstdint>

#include "util/logging.h"

namespace definitions::transformers {

namespace {

constexpr std::uint32_t spotify_player = 3;

} // namespace

const pipeline::Hook::PlayerNumbers& SpotifyIdentifyPodcasts::well_known_players() const {
    static const PlayerNumbers players{spotify_player};
    return players;
}

void SpotifyIdentifyPodcasts::operator()(pipeline::PipelineElement& element) {
    const auto media = element.media();
    // An item with an artist, or one without an album, keeps its type.
    if (media->metadata.artist.has_value() || !media->metadata.album.has_value()) {
        return;
    }
    media->type = MediaType::Podcast;
    logging::info() << "SpotifyIdentifyPodcasts: Identified podcast: " << to_string(*media, false);
}

} // namespace definitions::transformers
