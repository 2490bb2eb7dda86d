/*
 * Maps image-format type codes to ImageType through a lookup table built once, and turns a
 * scripting image value into an Image. image_type_for_code only reads the shared table. The
 * namespace-scope flag below forces the table's build during static initialization, so later calls
 * only search it. nsimage_to_image always reports JPEG and re-encodes the pixels, whatever format
 * the source had.
 */
#include "applescript/image.h"

#include <unordered_map>

#include "applescript/property_path.h"

namespace nadrel::applescript {

namespace {

const std::unordered_map<std::uint32_t, ImageType>& image_type_table() {
    // The lambda runs once; initialization of a function-local static is thread-safe since C++11.
    static const auto table = [] {
        std::unordered_map<std::uint32_t, ImageType> entries;
        entries.max_load_factor(1.0F);
        entries.emplace(detail::string_to_fourcharcode("TIFF"), ImageType::Tiff);
        entries.emplace(detail::string_to_fourcharcode("BMP "), ImageType::Bmp);
        entries.emplace(detail::string_to_fourcharcode("GIF "), ImageType::Gif);
        entries.emplace(detail::string_to_fourcharcode("JPEG"), ImageType::Jpeg);
        entries.emplace(detail::string_to_fourcharcode("PNG "), ImageType::Png);
        return entries;
    }();
    return table;
}

// Filled when the program starts, so no reading thread ever builds it.
[[maybe_unused]] const bool image_type_table_ready = !image_type_table().empty();

} // namespace

std::optional<ImageType> image_type_for_code(std::uint32_t code) {
    const auto& table = image_type_table();
    auto it = table.find(code);
    if (it == table.end()) {
        return std::nullopt;
    }
    return it->second;
}

Image nsimage_to_image(const platform::scripting::ImageValue& image) {
    Image result;
    result.type = ImageType::Jpeg;
    result.data = platform::scripting::encode_jpeg(image.pixels);
    const double width = image.size.width();
    const double height = image.size.height();
    // The comparison also rejects NaN; the upper bound keeps the conversion defined.
    constexpr double limit = 9.0e18;
    // For example, a 12.7 by 3.2 image gives size {12, 3}, while 12.7 by 0.5 leaves size absent
    // because one side is below 1.
    if (width >= 1 && height >= 1 && width < limit && height < limit) {
        result.size = ImageSize{static_cast<std::int64_t>(width), static_cast<std::int64_t>(height)};
    }
    return result;
}

} // namespace nadrel::applescript
