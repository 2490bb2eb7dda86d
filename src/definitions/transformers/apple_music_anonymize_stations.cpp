/*
 * Removes personal data from Apple Music station names, and names apple_music_player as its
 * well-known player. The album pattern rewrites the album text; only when there is no album does
 * the artist pattern rewrite the artist. A field changes only when its pattern returns a
 * replacement, and every change is logged.
 */
#include "definitions/transformers/apple_music_anonymize_stations.h"

#include <cstdint>
#include <optional>
#include <string>

#include "util/logging.h"

namespace definitions::transformers {

namespace {

constexpr std::uint32_t apple_music_player = 8;

bool remove_station(std::string& text, const StationPattern& pattern) {
    // An empty optional means the pattern found nothing to remove; the text is left untouched and
    // false is returned.
    auto replaced = pattern.replace(text);
    if (!replaced) {
        return false;
    }
    text = std::move(*replaced);
    return true;
}

} // namespace

const pipeline::Hook::PlayerNumbers& AppleMusicAnonymizeStations::well_known_players() const {
    static const PlayerNumbers players{apple_music_player};
    return players;
}

void AppleMusicAnonymizeStations::operator()(pipeline::PipelineElement& element) {
    auto& metadata = element.media()->metadata;
    // The artist is looked at only when there is no album.
    const bool removed = metadata.album.has_value() ? remove_station(*metadata.album, station_pattern_album)
                         : metadata.artist.has_value()
                             ? remove_station(*metadata.artist, station_pattern_artist)
                             : false;
    if (removed) {
        logging::info() << "AppleMusicAnonymizeStations: Removed personal data from station name";
    }
}

} // namespace definitions::transformers
