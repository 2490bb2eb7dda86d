/*
 * Turns a media item's animated cover into a conversion request and replaces the cover URL with
 * the converted one. The constructor checks the converter and target format, then derives the
 * service's output format once. operator() skips covers already in that output format or
 * unreadable by the service, then calls the converter synchronously. cancelled() aborts that call
 * from another thread, and resume_requests() re-enables the converter at the start of the next
 * call.
 */
#include "definitions/amenders/video_cover_converter.h"

#include <stdexcept>

#include "api/util.h"
#include "definitions/helpers/video_cover_formats.h"
#include "util/logging.h"

namespace definitions::amenders {

namespace {

// What the service is asked for: small enough for Discord's image slot, few colours, smooth motion.
constexpr std::int32_t output_size = 80;
constexpr std::int32_t output_frame_rate = 24;
constexpr std::int32_t gif_colors = 64;

// The null check comes first, so a null converter paired with a non-GIF format reports the null
// converter.
std::unique_ptr<api::video::VideoConverter>
require_converter(std::unique_ptr<api::video::VideoConverter> converter, MediaCoverFormat target_format) {
    if (!converter) {
        throw std::invalid_argument("the converter may not be null");
    }
    if (target_format != MediaCoverFormat::Gif) {
        throw std::invalid_argument("unsupported target format");
    }
    return converter;
}

} // namespace

// require_converter runs in the initialiser before m_output_format, so to_output_format is only
// ever given a checked target format.
VideoCoverConverter::VideoCoverConverter(Amenders id, std::unique_ptr<api::video::VideoConverter> converter,
                                         MediaCoverFormat target_format)
    : m_id(id),
      m_converter(require_converter(std::move(converter), target_format)),
      m_output_format(to_output_format(target_format)),
      m_target_format(target_format) {}

api::video::InputFormat VideoCoverConverter::to_input_format(MediaCoverFormat format) noexcept {
    return static_cast<api::video::InputFormat>(helpers::video_cover_input_format(format));
}

api::video::OutputFormat VideoCoverConverter::to_output_format(MediaCoverFormat format) noexcept {
    return static_cast<api::video::OutputFormat>(helpers::video_cover_output_format(format));
}

void VideoCoverConverter::cancelled() {
    // The abort lasts until resume_requests at the start of the next operator() call.
    m_converter->abort_requests();
}

void VideoCoverConverter::operator()(pipeline::PipelineElement& element) {
    const auto media = element.media();
    if (!media->animated_cover_url) {
        return;
    }
    const auto& animated = *media->animated_cover_url;
    // Compared by the service's output format, so a cover whose format already maps to the target
    // output needs no request.
    if (to_output_format(animated.format) == m_output_format) {
        return;
    }
    const auto input_format = to_input_format(animated.format);
    // none means the service cannot read this cover format; the cover stays and the call ends
    // without an error.
    if (input_format == api::video::InputFormat::none) {
        logging::warning() << "VideoCoverConverter: Unsupported input media cover format: "
                           << static_cast<std::int32_t>(animated.format);
        return;
    }
    api::video::ConversionParameters parameters;
    parameters.url = animated.url;
    parameters.input_format = input_format;
    parameters.output_format = m_output_format;
    parameters.output_size = output_size;
    parameters.output_frame_rate = output_frame_rate;
    parameters.gif_colors = gif_colors;
    parameters.pre = true;
    parameters.first_frame = media->animated_cover_first_frame_url;

    // A cancellation left over from an earlier call is lifted first; one that comes after this test
    // ends the request.
    m_converter->resume_requests();
    if (cancel_requested()) {
        return;
    }
    std::string converted;
    try {
        // Blocks for the whole request, which an abort from cancelled() on another thread can end
        // early.
        converted = m_converter->get(parameters);
    } catch (...) {
        // After a cancellation any exception is swallowed and the media keeps its video cover.
        if (cancel_requested()) {
            return;
        }
        // A failure without a cancellation propagates, so the amender fails and the video cover
        // remains.
        throw;
    }
    // Only an https URL may replace the cover; anything else is logged and dropped, and the video
    // cover stays.
    if (!api::util::is_https_url(converted)) {
        logging::warning() << "VideoCoverConverter: Dropped a converted URL that is not an https URL: "
                           << logging::quoted(converted);
        return;
    }
    // The album flag is carried over from the video cover, and the format becomes the target
    // format.
    media->animated_cover_url = MediaCoverUrl(std::move(converted), animated.album, m_target_format);
    logging::info() << "VideoCoverConverter: Converted video URL";
}

} // namespace definitions::amenders
