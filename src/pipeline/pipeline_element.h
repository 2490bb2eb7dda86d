#pragma once

#include <memory>

#include "media/media.h"
#include "media/player_info.h"
#include "pipeline/media_origin.h"

namespace pipeline {

// One media item as a hook sees it during a run: the element's own copy of the media, which modifiers
// and amenders change in place, with the origin that reported it and the player's catalogue entry.
class PipelineElement {
public:
    virtual ~PipelineElement() = default;

    virtual std::shared_ptr<Media> media() = 0;
    virtual std::shared_ptr<const Media> media() const = 0;
    // Empty when the player is not in the catalogue.
    virtual std::shared_ptr<const PlayerInfo> player_info() const = 0;
    virtual std::shared_ptr<const PipelineMediaOrigin> origin() const = 0;
};

} // namespace pipeline
