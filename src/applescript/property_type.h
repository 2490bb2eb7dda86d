#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The kinds of value a property read yields.
namespace nadrel::applescript {

using Bytes = std::vector<std::uint8_t>;

// Numbered as the bitmap file types of the system's image classes.
enum class ImageType : std::uint32_t {
    Tiff = 0,
    Bmp = 1,
    Gif = 2,
    Jpeg = 3,
    Png = 4,
};

struct ImageSize {
    std::int64_t width = 0;
    std::int64_t height = 0;

    friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

struct Image {
    ImageType type = ImageType::Jpeg;
    Bytes data;                    // the encoded image
    std::optional<ImageSize> size; // in points; absent unless both sides are at least 1
};

// The result of a read: the value, or nothing when the application, the object or a value of the
// expected kind is missing.
template <typename T>
using PropertyPathAccessResult = std::optional<T>;

// How a read converts the application's answer.
enum class PropertyType : std::int32_t {
    Text = 0,      // a text answer
    Image = 1,     // an image answer, encoded as JPEG
    Data = 2,      // raw data, as bytes
    ImageType = 3, // an image-format type code
    TextValue = 4, // the text form of an answer: an enumerator's code ("kPSP"), a number's digits
    Int = 5,
    Double = 6,
    Float = 7,
};

template <PropertyType P>
struct PropertyValue;
template <>
struct PropertyValue<PropertyType::Text> {
    using type = std::string;
};
template <>
struct PropertyValue<PropertyType::Image> {
    using type = Image;
};
template <>
struct PropertyValue<PropertyType::Data> {
    using type = Bytes;
};
template <>
struct PropertyValue<PropertyType::ImageType> {
    using type = ImageType;
};
template <>
struct PropertyValue<PropertyType::TextValue> {
    using type = std::string;
};
template <>
struct PropertyValue<PropertyType::Int> {
    using type = std::int32_t;
};
template <>
struct PropertyValue<PropertyType::Double> {
    using type = double;
};
template <>
struct PropertyValue<PropertyType::Float> {
    using type = float;
};

template <PropertyType P>
using property_value_t = typename PropertyValue<P>::type;

} // namespace nadrel::applescript
