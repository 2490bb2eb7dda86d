#pragma once

#include <cstdint>
#include <optional>

#include "applescript/property_type.h"
#include "platform/scripting_bridge.h"

namespace nadrel::applescript {

// The image format of an image-type code ('TIFF', 'BMP ', 'GIF ', 'JPEG', 'PNG '); nothing for any
// other code. The table is built once, before first use, and never changes.
std::optional<ImageType> image_type_for_code(std::uint32_t code);

// The image as JPEG bytes, with its size in points truncated to whole numbers (absent unless both
// sides are at least 1). Data is empty when the image has no pixels or cannot be encoded.
Image nsimage_to_image(const platform::scripting::ImageValue& image);

} // namespace nadrel::applescript
