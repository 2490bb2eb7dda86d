#pragma once

#include <cstddef>

#include "definitions/hook_ids.h"
#include "pipeline/hook.h"

namespace definitions::filters {

// Drops Deezer's advertisements, whose title starts with a dash and ends with the service's name
// ("- Deezer", "-Artist Deezer"). Unlike the other player filters it also judges desktop players
// that the catalogue does not know.
class DeezerAdvertisements final : public pipeline::Filter {
public:
    std::size_t id() const override { return static_cast<std::size_t>(Filters::DeezerAdvertisements); }
    const MediaInterfaces& media_interfaces() const override { return DesktopMediaInterfaces; }
    const PlayerNumbers& well_known_players() const override;

    bool operator()(pipeline::PipelineElement& element) override;
};

} // namespace definitions::filters
