#include "util/string.h"

#include <cctype>

namespace util::string {

std::string as_lower(std::string_view text) {
    std::string result(text);
    for (auto& c : result) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

bool replace_first(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) {
        return false;
    }
    const auto at = text.find(from);
    if (at == std::string::npos) {
        return false;
    }
    text.replace(at, from.size(), to);
    return true;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) {
        return text;
    }
    const auto is_continuation = [&](std::size_t i) {
        return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    };
    // A sequence is at most four bytes long: the cut moves back over at most three continuation
    // bytes to the lead byte of the character it would split.
    std::size_t cut = max_bytes;
    while (cut > 0 && max_bytes - cut < 3 && is_continuation(cut)) {
        --cut;
    }
    if (is_continuation(cut)) {
        cut = max_bytes; // no valid sequence: cut where asked
    } else if (cut < max_bytes) {
        // `cut` is a lead byte: keep the character only when it ends within the limit.
        const auto lead = static_cast<unsigned char>(text[cut]);
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (cut + length <= max_bytes) {
            cut = max_bytes;
        }
    }
    return text.substr(0, cut);
}

} // namespace util::string
