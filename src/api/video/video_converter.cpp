/*
 * Turns conversion parameters into one authenticated GET on "/video/token" and returns the "url"
 * member of the JSON answer. Two format helpers map the enums to query text and return null for
 * none or any unknown value; get turns a null into an error before anything is sent. Optional
 * fields become query parameters only when they are set. The file also defines the hash that lets
 * the parameters key unordered containers; it reads every field, so equal parameters always hash
 * alike.
 */
#include "api/video/video_converter.h"

#include <nlohmann/json.hpp>

#include "api/error.h"
#include "api/json_member.h"

namespace api::video {

namespace {

// none falls out of the switch and, like any value outside the enum, yields null.
const char* input_format_text(InputFormat format) {
    switch (format) {
    case InputFormat::mp4:
        return "mp4";
    case InputFormat::m3u8:
        return "m3u8";
    case InputFormat::none:
        break;
    }
    return nullptr;
}

const char* output_format_text(OutputFormat format) {
    // Only gif has a text; none or any other value yields null.
    return format == OutputFormat::gif ? "gif" : nullptr;
}

} // namespace

VideoConverter::VideoConverter(const std::string& user, const std::string& password,
                               const std::string& base_url, HttpLimits limits)
    : ViaHttp<JsonResponseParser>(base_url, JsonResponseParser("application/json"), limits) {
    // Credentials are set once at construction; get adds no authentication of its own.
    http_client().set_basic_auth(user, password);
}

std::string VideoConverter::get(const ConversionParameters& parameters) {
    const char* input = input_format_text(parameters.input_format);
    if (input == nullptr) {
        throw Error("Invalid input format");
    }
    const char* output = output_format_text(parameters.output_format);
    if (output == nullptr) {
        throw Error("Invalid output format");
    }
    httplib::Params query;
    query.emplace("url", parameters.url);
    query.emplace("ifm", input);
    query.emplace("ofm", output);
    // An unset option is left out of the query rather than sent with a default, e.g. no
    // output_size means no "osz" at all.
    if (parameters.output_size) {
        query.emplace("osz", std::to_string(*parameters.output_size));
    }
    if (parameters.output_frame_rate) {
        query.emplace("ofr", std::to_string(*parameters.output_frame_rate));
    }
    if (parameters.gif_colors) {
        query.emplace("out_gif_colors", std::to_string(*parameters.gif_colors));
    }
    if (parameters.pre) {
        // The flag goes as the words "true" or "false", not as 1 or 0.
        query.emplace("pre", *parameters.pre ? "true" : "false");
    }
    if (parameters.first_frame) {
        query.emplace("fr0", *parameters.first_frame);
    }
    // append_query_params attaches the collected pairs to the path as its query string.
    const auto answer = ViaHttp::get(httplib::append_query_params("/video/token", query));
    // A missing or non-text "url" throws here instead of returning a value.
    return json_member(answer, "url").get<std::string>();
}

} // namespace api::video

std::size_t std::hash<api::video::ConversionParameters>::operator()(
    const api::video::ConversionParameters& parameters) const noexcept {
    std::uint64_t h = 0;
    // Each field is mixed into h with shifts of the running value, so the same numbers in
    // different fields give different results.
    const auto combine = [&h](std::uint64_t v) { h ^= v + 0x9e3779b9 + (h << 6) + (h >> 2); };
    const auto text_hash = [](const std::string& text) -> std::uint64_t {
        return std::hash<std::string>{}(text);
    };
    combine(text_hash(parameters.url));
    // Enums contribute their underlying numbers, e.g. m3u8 adds 2.
    combine(static_cast<std::uint64_t>(parameters.input_format));
    combine(static_cast<std::uint64_t>(parameters.output_format));
    // Unset optionals feed 0 (pre feeds false), so an unset field hashes like its zero value; the
    // defaulted equality still tells them apart, and the only effect is a shared bucket.
    combine(static_cast<std::uint64_t>(parameters.output_size.value_or(0)));
    combine(static_cast<std::uint64_t>(parameters.output_frame_rate.value_or(0)));
    combine(static_cast<std::uint64_t>(parameters.gif_colors.value_or(0)));
    combine(parameters.pre.value_or(false) ? 1 : 0);
    combine(parameters.first_frame ? text_hash(*parameters.first_frame) : 0);
    return static_cast<std::size_t>(h);
}
