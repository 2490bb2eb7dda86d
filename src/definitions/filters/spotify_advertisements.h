#pragma once

#include <cstddef>

#include "definitions/hook_ids.h"
#include "pipeline/hook.h"

namespace definitions::filters {

// Drops Spotify's advertisements: items shorter than a minute (or of unknown length) without album.
class SpotifyAdvertisements final : public pipeline::Filter {
public:
    std::size_t id() const override { return static_cast<std::size_t>(Filters::SpotifyAdvertisements); }
    const MediaInterfaces& media_interfaces() const override { return DesktopMediaInterfaces; }
    const PlayerNumbers& well_known_players() const override;

    bool operator()(pipeline::PipelineElement& element) override;
};

} // namespace definitions::filters
