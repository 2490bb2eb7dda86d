#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Addresses of scriptable applications' properties: four-character codes of properties and element
// arrays, and indices into element arrays, walked from the application object.
namespace nadrel::applescript {

namespace detail {

// The code packed with its first character in the most significant byte ('pTrk' is 0x7054726B).
// Throws std::invalid_argument "The code must be 4 digits" unless the text has exactly four bytes.
std::uint32_t string_to_fourcharcode(std::string_view text);

} // namespace detail

struct PropertyPathComponent {
    enum class Type : std::uint32_t {
        PropertyCode = 0,
        ElementArrayCode = 1,
        ElementArrayIndex = 2,
    };

    // A four-character code for the two code types, else the index.
    std::uint64_t value = 0;
    Type type = Type::PropertyCode;

    static PropertyPathComponent property(std::uint32_t code) { return {code, Type::PropertyCode}; }
    static PropertyPathComponent element_array(std::uint32_t code) { return {code, Type::ElementArrayCode}; }
    static PropertyPathComponent index(std::uint64_t index) { return {index, Type::ElementArrayIndex}; }

    friend bool operator==(const PropertyPathComponent&, const PropertyPathComponent&) = default;
};

// Not checked when built: an index in the wrong place is reported by the read that uses the path.
using PropertyPath = std::vector<PropertyPathComponent>;

// Parses the written form: codes joined by slashes, an element array's index in brackets after its code
// ("pTrk/cArt[0]/pRaw"). Codes may contain blanks ("PNG "). Throws std::invalid_argument
// "Malformed property path: " and the text for anything else.
PropertyPath parse_property_path(std::string_view text);

// The written form of a path; an index that follows no element array is written on its own ("[0]").
std::string to_string(const PropertyPath& path);

} // namespace nadrel::applescript
