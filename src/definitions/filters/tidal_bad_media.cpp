#include "definitions/filters/tidal_bad_media.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace definitions::filters {

namespace {

constexpr std::uint32_t tidal_player = 1;

// Compared byte for byte with the whole title. The home page is titled with a hyphen-minus or with
// an en dash, depending on the client's version.
constexpr std::array<std::string_view, 4> placeholder_titles{
    "TIDAL",
    "Home - TIDAL",
    "Home \xE2\x80\x93 TIDAL",
    "desktop.tidal.com",
};

} // namespace

const pipeline::Hook::PlayerNumbers& TidalBadMedia::well_known_players() const {
    static const PlayerNumbers players{tidal_player};
    return players;
}

bool TidalBadMedia::operator()(pipeline::PipelineElement& element) {
    // Players without catalogue entry pass the pipeline's player test, so it is made here again.
    const auto info = element.player_info();
    if (!info || info->id() != tidal_player) {
        return true;
    }
    const auto media = std::as_const(element).media();
    if (media->metadata.artist.has_value()) {
        return true;
    }
    return std::find(placeholder_titles.begin(), placeholder_titles.end(), media->metadata.title) ==
           placeholder_titles.end();
}

} // namespace definitions::filters
