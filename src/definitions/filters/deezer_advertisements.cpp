/*
 * Drops Deezer advertisements as a pipeline filter, asked for the Deezer player number. The
 * filter's call keeps every element whose media fails the advertisement test and logs each one it
 * drops. The test checks the title's shape first and compares case-folded text only after that.
 */
#include "definitions/filters/deezer_advertisements.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "util/logging.h"
#include "util/text.h"

namespace definitions::filters {

namespace {

constexpr std::uint32_t deezer_player = 7;
constexpr std::string_view service_name = "deezer";

bool is_advertisement(const Media& media) {
    const auto& title = media.metadata.title;
    // Checked before anything is copied: most titles fail here.
    if (title.size() < 6 || title.front() != '-') {
        return false;
    }
    // Only ASCII letters fold, whatever the process's locale.
    const auto lower_title = util::ascii_lower(title);
    if (!lower_title.ends_with(service_name)) {
        return false;
    }
    // An absent artist counts as empty, so any title of the right shape is dropped. With title
    // "-Artist Deezer" and artist "Artist", the lowered title "-artist deezer" contains "artist",
    // so it is dropped.
    const auto artist = util::ascii_lower(media.metadata.artist.value_or(std::string()));
    return artist.empty() || lower_title.find(artist) != std::string::npos;
}

} // namespace

const pipeline::Hook::PlayerNumbers& DeezerAdvertisements::well_known_players() const {
    static const PlayerNumbers players{deezer_player};
    return players;
}

bool DeezerAdvertisements::operator()(pipeline::PipelineElement& element) {
    if (!is_advertisement(*std::as_const(element).media())) {
        return true;
    }
    logging::info() << "DeezerAdvertisements: Filtered out advertisement";
    return false;
}

} // namespace definitions::filters
