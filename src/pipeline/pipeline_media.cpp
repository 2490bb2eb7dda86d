/*
 * Builds pipeline elements that pair a media with its origin and optional catalogue entry,
 * rejecting a null origin or media, and clones elements.
 */
#include "pipeline/pipeline_media.h"

#include <stdexcept>

namespace pipeline {

PipelineMedia::PipelineMedia(std::shared_ptr<const PipelineMediaOrigin> origin, std::shared_ptr<Media> media,
                             std::shared_ptr<const PlayerInfo> player_info)
    : m_origin(std::move(origin)),
      m_media(std::move(media)),
      m_player_info(std::move(player_info)) {
    if (!m_origin) {
        throw std::invalid_argument("the origin cannot be null");
    }
    if (!m_media) {
        throw std::invalid_argument("the media cannot be null");
    }
}

std::shared_ptr<PipelineMedia> PipelineMedia::copy() const {
    // Only the media is copied anew, so amending the clone leaves this element's media untouched.
    return std::make_shared<PipelineMedia>(m_origin, std::make_shared<Media>(*m_media), m_player_info);
}

} // namespace pipeline
