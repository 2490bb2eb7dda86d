#pragma once

#include <cstddef>
#include <string_view>

#include "definitions/hook_ids.h"
#include "pipeline/hook.h"

namespace definitions::transformers {

// Apple Music at times reports "Artist — Album" as the artist and no album: splits the two at the
// first em dash.
class AppleMusicSplitAlbumArtist final : public pipeline::Transformer {
public:
    static constexpr std::string_view to_search = "\xE2\x80\x94"; // em dash

    std::size_t id() const override {
        return static_cast<std::size_t>(Transformers::AppleMusicSplitAlbumArtist);
    }
    const MediaInterfaces& media_interfaces() const override { return DesktopMediaInterfaces; }
    const PlayerNumbers& well_known_players() const override;

    void operator()(pipeline::PipelineElement& element) override;
};

} // namespace definitions::transformers
