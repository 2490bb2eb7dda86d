#pragma once

#include <cstddef>
#include <regex>
#include <string>

#include "applescript/property_type.h"
#include "util/logging.h"

namespace definitions::origins::applescript {

// Rewrites a text: every match of the pattern (ECMAScript syntax) is replaced by the replacement, in which
// "$1" and "$2" stand for the groups; text outside the matches is kept, so a text the pattern does not
// match comes back unchanged. Nothing stays nothing. The regular expression engine recurses once per
// character, so a text longer than `max_length` (from a misbehaving player) is dropped, not matched.
struct StringRegexConverter {
    static constexpr std::size_t max_length = 4096;

    std::regex pattern;
    std::string replacement;

    StringRegexConverter(const std::string& pattern_text, std::string replacement_text)
        : pattern(pattern_text),
          replacement(std::move(replacement_text)) {}

    nadrel::applescript::PropertyPathAccessResult<std::string>
    operator()(const nadrel::applescript::PropertyPathAccessResult<std::string>& text) const {
        if (!text) {
            return std::nullopt;
        }
        if (text->size() > max_length) {
            logging::warning() << "AppleScript: Ignoring a text of " << text->size()
                               << " bytes, too long to convert";
            return std::nullopt;
        }
        return std::regex_replace(*text, pattern, replacement);
    }
};

} // namespace definitions::origins::applescript
