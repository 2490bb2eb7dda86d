/*
 * Converts property paths between their written form and PropertyPath vectors, and packs
 * four-character codes into 32-bit integers. parse_property_path splits the text on slashes and
 * packs each segment's first four bytes with string_to_fourcharcode. A bracketed suffix becomes an
 * element-array code followed by an index component. to_string reverses this with code_text,
 * appending each index right after the code before it.
 */
#include "applescript/property_path.h"

#include <charconv>
#include <stdexcept>

namespace nadrel::applescript {

namespace detail {

std::uint32_t string_to_fourcharcode(std::string_view text) {
    if (text.size() != 4) {
        throw std::invalid_argument("The code must be 4 digits");
    }
    std::uint32_t code = 0;
    // Each byte is shifted in from the right, so the first character ends up in the top byte:
    // "ABCD" gives 0x41424344. The uint8_t cast stops a char with its high bit set from
    // sign-extending over earlier bytes.
    for (char c : text) {
        code = (code << 8) | static_cast<std::uint8_t>(c);
    }
    return code;
}

} // namespace detail

namespace {

// Only the low 32 bits of the 64-bit value are written, first character from the top byte; any
// higher bits are dropped.
std::string code_text(std::uint64_t code) {
    std::string text(4, '\0');
    for (std::size_t i = 0; i < 4; ++i) {
        text[i] = static_cast<char>((code >> (8 * (3 - i))) & 0xFF);
    }
    return text;
}

} // namespace

PropertyPath parse_property_path(std::string_view text) {
    const auto malformed = [&] {
        return std::invalid_argument("Malformed property path: " + std::string(text));
    };
    PropertyPath path;
    std::size_t start = 0;
    // Using <= lets the empty segment after a trailing slash, or empty text, reach the length
    // check and throw: "pTrk/" and "" are both malformed.
    while (start <= text.size()) {
        auto end = text.find('/', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const auto segment = text.substr(start, end - start);
        if (segment.size() < 4) {
            throw malformed();
        }
        const auto code = detail::string_to_fourcharcode(segment.substr(0, 4));
        if (segment.size() == 4) {
            path.push_back(PropertyPathComponent::property(code));
        } else {
            const auto index_text = segment.substr(4);
            // "cArt[0]" leaves "[0]" here, which passes; "cArt[]" fails the length check and
            // "cArt0" fails the bracket check.
            if (index_text.size() < 3 || index_text.front() != '[' || index_text.back() != ']') {
                throw malformed();
            }
            const auto digits = index_text.substr(1, index_text.size() - 2);
            std::uint64_t index = 0;
            // from_chars rejects signs, blanks and values above the uint64 range; the rest check
            // also rejects trailing text such as "1x".
            const auto [rest, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
            if (error != std::errc() || rest != digits.data() + digits.size()) {
                throw malformed();
            }
            path.push_back(PropertyPathComponent::element_array(code));
            path.push_back(PropertyPathComponent::index(index));
        }
        start = end + 1;
    }
    return path;
}

std::string to_string(const PropertyPath& path) {
    std::string text;
    for (const auto& component : path) {
        switch (component.type) {
        case PropertyPathComponent::Type::PropertyCode:
        case PropertyPathComponent::Type::ElementArrayCode:
            if (!text.empty()) {
                text += '/';
            }
            text += code_text(component.value);
            break;
        case PropertyPathComponent::Type::ElementArrayIndex:
            // No slash is written here, so element_array('cArt') followed by index(0) becomes
            // "cArt[0]".
            text += '[' + std::to_string(component.value) + ']';
            break;
        default:
            text += "?";
            break;
        }
    }
    return text;
}

} // namespace nadrel::applescript
