#pragma once

#include <cstddef>

#include "definitions/hook_ids.h"
#include "pipeline/hook.h"

namespace definitions::filters {

// Drops what TIDAL reports while no track is loaded: an item without artist whose title is only the
// service's name, its home page or the host of its desktop web player.
class TidalBadMedia final : public pipeline::Filter {
public:
    std::size_t id() const override { return static_cast<std::size_t>(Filters::TidalBadMedia); }
    const MediaInterfaces& media_interfaces() const override { return DesktopMediaInterfaces; }
    const PlayerNumbers& well_known_players() const override;

    bool operator()(pipeline::PipelineElement& element) override;
};

} // namespace definitions::filters
