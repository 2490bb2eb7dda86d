#pragma once

#include <memory>

#include "api/video/video_converter.h"
#include "definitions/hook_ids.h"
#include "media/media.h"
#include "pipeline/hook.h"

namespace definitions::amenders {

// Has the conversion service turn a media item's animated cover video (MP4 or HLS) into an animated
// GIF and puts the GIF's URL in the video's place. A cover that is already a GIF, or of a format the
// service cannot read, stays as it is; a failed conversion throws, leaving the video cover.
//
// Threads: operator() on the pipeline's consumer thread under the hook's lock, for the length of the
// request; cancelled() from any pipeline thread ends that request at once, and the cancelled call
// returns quietly with the media unchanged.
class VideoCoverConverter final : public pipeline::Amender {
public:
    // Throws std::invalid_argument "the converter may not be null", then "unsupported target format"
    // for any target but GIF.
    VideoCoverConverter(Amenders id, std::unique_ptr<api::video::VideoConverter> converter,
                        MediaCoverFormat target_format);

    std::size_t id() const override { return static_cast<std::size_t>(m_id); }
    void cancelled() override;
    void operator()(pipeline::PipelineElement& element) override;

    // The service's format for a cover format; none where it has no such format.
    static api::video::InputFormat to_input_format(MediaCoverFormat format) noexcept;
    static api::video::OutputFormat to_output_format(MediaCoverFormat format) noexcept;

private:
    const Amenders m_id;
    const std::unique_ptr<api::video::VideoConverter> m_converter;
    const api::video::OutputFormat m_output_format;
    const MediaCoverFormat m_target_format;
};

} // namespace definitions::amenders
