#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "api/http_limits.h"
#include "api/response_parser.h"
#include "api/via_http.h"

namespace api::video {

// The formats of the conversion service, numbered like MediaCoverFormat's videos.
enum class InputFormat : std::int32_t { none = 0, mp4 = 1, m3u8 = 2 };
enum class OutputFormat : std::int32_t { none = 0, gif = 1 };

// One conversion request; each field is one query parameter.
struct ConversionParameters {
    std::string url;                                 // "url": the video
    InputFormat input_format = InputFormat::none;    // "ifm"
    OutputFormat output_format = OutputFormat::none; // "ofm"
    std::optional<std::int32_t> output_size;         // "osz": pixels
    std::optional<std::int32_t> output_frame_rate;   // "ofr"
    std::optional<std::int32_t> gif_colors;          // "out_gif_colors"
    std::optional<bool> pre;                         // "pre"
    std::optional<std::string> first_frame;          // "fr0": a still image of the first frame

    friend bool operator==(const ConversionParameters&, const ConversionParameters&) = default;
};

// The production address of the conversion service.
inline constexpr const char* default_video_api_base_url = "https://api.corvala.app";

// Asks the conversion service to turn an animated cover video into an animated image and returns the
// URL under which the result is served, as the service gives it. One authenticated GET; the service
// user and password go out as HTTP Basic authentication and are never logged. Holds no state between
// calls.
class VideoConverter : public ViaHttp<JsonResponseParser> {
public:
    VideoConverter(const std::string& user, const std::string& password,
                   const std::string& base_url = default_video_api_base_url, HttpLimits limits = {});
    ~VideoConverter() override = default;

    // Throws api::Error "Invalid input format" or "Invalid output format" before any request, the
    // request's api::Error, or the JSON library's type error for an answer without a text "url".
    virtual std::string get(const ConversionParameters& parameters);
};

} // namespace api::video

template <>
struct std::hash<api::video::ConversionParameters> {
    std::size_t operator()(const api::video::ConversionParameters& parameters) const noexcept;
};
