#pragma once

#include <cstddef>

#include "definitions/hook_ids.h"
#include "pipeline/hook.h"

namespace definitions::transformers {

// Marks Spotify items with an album (the show) but no artist as podcast episodes.
class SpotifyIdentifyPodcasts final : public pipeline::Transformer {
public:
    std::size_t id() const override {
        return static_cast<std::size_t>(Transformers::SpotifyIdentifyPodcasts);
    }
    const MediaInterfaces& media_interfaces() const override { return DesktopMediaInterfaces; }
    const PlayerNumbers& well_known_players() const override;

    void operator()(pipeline::PipelineElement& element) override;
};

} // namespace definitions::transformers
