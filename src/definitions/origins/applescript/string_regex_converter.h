#pragma once

#include <regex>
#include <string>

#include "applescript/property_type.h"

namespace definitions::origins::applescript {

// Rewrites a text: every match of the pattern (ECMAScript syntax) is replaced by the replacement, in which
// "$1" and "$2" stand for the groups; text outside the matches is kept, so a text the pattern does not
// match comes back unchanged. Nothing stays nothing.
struct StringRegexConverter {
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
        return std::regex_replace(*text, pattern, replacement);
    }
};

} // namespace definitions::origins::applescript
