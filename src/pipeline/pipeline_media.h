#pragma once

#include <memory>
#include <vector>

#include "pipeline/pipeline_element.h"
#include "pipeline/selection.h"

namespace pipeline {

// The pipeline's element: its own copy of a media, with the origin and the catalogue entry.
class PipelineMedia final : public PipelineElement {
public:
    // Throws std::invalid_argument "the origin cannot be null", then "the media cannot be null".
    // The catalogue entry may be null.
    PipelineMedia(std::shared_ptr<const PipelineMediaOrigin> origin, std::shared_ptr<Media> media,
                  std::shared_ptr<const PlayerInfo> player_info);

    std::shared_ptr<Media> media() override { return m_media; }
    std::shared_ptr<const Media> media() const override { return m_media; }
    std::shared_ptr<const PlayerInfo> player_info() const override { return m_player_info; }
    std::shared_ptr<const PipelineMediaOrigin> origin() const override { return m_origin; }

    // A new element with a new copy of the media, the same origin and the same catalogue entry.
    std::shared_ptr<PipelineMedia> copy() const;

private:
    std::shared_ptr<const PipelineMediaOrigin> m_origin;
    std::shared_ptr<Media> m_media;
    std::shared_ptr<const PlayerInfo> m_player_info;
};

// One element a consumer selected in a run: the consumer's own copy, and the amenders it chose for it
// in the order it chose them (every entry names an amender).
struct ConsumerData {
    std::shared_ptr<PipelineMedia> element;
    std::vector<AmenderSelectionInfo> amenders;
};

} // namespace pipeline
