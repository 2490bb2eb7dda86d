/*
 * Parses version texts with one of two regular expressions and builds a version from the captured
 * numbers and pre-release identifiers. It also orders versions by Semantic Versioning precedence
 * and prints them. parse checks the length both before matching and on the printed form.
 * parse_prerelease splits and rechecks the pre-release text even after a match.
 */
#include "util/semver.h"

#include <algorithm>
#include <regex>

namespace semver {

namespace {

const std::regex& strict_pattern() {
    // Groups 1 to 3 are the three numbers, each 0 or without a leading zero. Group 4 is the
    // pre-release after "-", and group 5 is the build after "+", whose identifiers may have
    // leading zeros.
    static const std::regex pattern(
        R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*))"
        R"((?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?)"
        R"((?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$)",
        std::regex::ECMAScript);
    return pattern;
}

const std::regex& loose_pattern() {
    // Same groups as the strict pattern, but a "v" may lead and minor and patch are optional, so
    // "v2" matches with groups 2 and 3 unmatched.
    static const std::regex pattern(
        R"(^v?(0|[1-9]\d*)(?:\.(0|[1-9]\d*))?(?:\.(0|[1-9]\d*))?)"
        R"((?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?)"
        R"((?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$)",
        std::regex::ECMAScript);
    return pattern;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_allowed(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// The regular expressions make sure the text is all digits.
std::uint64_t to_number(const std::string& digits) {
    // std::stoull throws std::out_of_range for a number above 2^64 − 1; each caller turns that
    // into semver_exception.
    return std::stoull(digits, nullptr, 10);
}

// The longest text that parse() accepts, and so the longest that to_string() may give: the
// regular expression engine recurses once per character, so a long enough text from a server
// would exhaust the stack. Real versions are far shorter than this.
constexpr std::size_t longest_version = 256;

prerelease_identifier parse_identifier(const std::string& piece) {
    if (piece.empty()) {
        throw semver_exception("Pre-release identity contains an empty part.");
    }
    prerelease_identifier identifier;
    if (std::all_of(piece.begin(), piece.end(), is_digit)) {
        // A lone "0" passes, while "01" is refused.
        if (piece.size() >= 2 && piece.front() == '0') {
            throw semver_exception("Pre-release part '" + piece +
                                   "' is numeric but contains a leading zero.");
        }
        identifier.numeric = true;
        try {
            identifier.number = to_number(piece);
        } catch (const std::out_of_range&) {
            throw semver_exception("Pre-release part '" + piece + "' is numeric but too large.");
        }
    }
    // Numeric identifiers reach this check too, and their digits always pass; "rc_1" fails here on
    // its underscore.
    if (!std::all_of(piece.begin(), piece.end(), is_allowed)) {
        throw semver_exception("Pre-release part '" + piece + "' contains an invalid character.");
    }
    identifier.text = piece;
    return identifier;
}

std::strong_ordering compare(const prerelease_identifier& a, const prerelease_identifier& b) {
    if (a.numeric != b.numeric) {
        // A numeric identifier ranks below an alphanumeric one, so "1" < "alpha".
        return a.numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    if (a.numeric) {
        // Compared as numbers, not as texts: "2" < "10".
        return a.number <=> b.number;
    }
    // Byte-wise, as unsigned bytes.
    const int result = a.text.compare(b.text);
    return result < 0 ? std::strong_ordering::less
                      : (result > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

} // namespace

prerelease parse_prerelease(const std::string& text) {
    prerelease result;
    if (text.empty()) {
        return result;
    }
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        // With no dot left, dot is npos and the substring takes the rest; "alpha..1" yields an
        // empty middle piece, which throws.
        result.identifiers.push_back(parse_identifier(text.substr(start, dot - start)));
        if (dot == std::string::npos) {
            break;
        }
        start = dot + 1;
    }
    for (std::size_t i = 0; i < result.identifiers.size(); ++i) {
        if (i > 0) {
            result.text += '.';
        }
        result.text += result.identifiers[i].text;
    }
    return result;
}

version version::parse(const std::string& text, bool strict) {
    std::smatch match;
    // Checking the length first means the regular expression never sees a text over
    // longest_version.
    if (text.size() > longest_version ||
        !std::regex_match(text, match, strict ? strict_pattern() : loose_pattern())) {
        throw semver_exception("Invalid version: " + text);
    }
    version result;
    try {
        if (strict && match[1].matched && match[2].matched && match[3].matched) {
            result.major = to_number(match[1].str());
            result.minor = to_number(match[2].str());
            result.patch = to_number(match[3].str());
        } else if (!strict && match[1].matched) {
            result.major = to_number(match[1].str());
            // Loose "1.2" reads as 1.2.0, and "v3" as 3.0.0.
            result.minor = match[2].matched ? to_number(match[2].str()) : 0;
            result.patch = match[3].matched ? to_number(match[3].str()) : 0;
        } else {
            throw semver_exception("Invalid version: " + text);
        }
        result.prerelease = parse_prerelease(match[4].matched ? match[4].str() : std::string());
        result.build = match[5].matched ? match[5].str() : std::string();
    } catch (const std::exception& e) {
        throw semver_exception(std::string("Version parse error: ") + e.what());
    }
    // A loose text can print longer than it is ("1+..." as "1.0.0+..."), and what is printed must
    // read back.
    if (result.to_string().size() > longest_version) {
        throw semver_exception("Invalid version: " + text);
    }
    return result;
}

std::string version::to_string() const {
    std::string result = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!prerelease.empty()) {
        result += "-" + prerelease.text;
    }
    if (!build.empty()) {
        result += "+" + build;
    }
    return result;
}

std::strong_ordering operator<=>(const version& a, const version& b) {
    // Build metadata never takes part, so 1.0.0+a equals 1.0.0+b.
    if (const auto c = a.major <=> b.major; c != 0) {
        return c;
    }
    if (const auto c = a.minor <=> b.minor; c != 0) {
        return c;
    }
    if (const auto c = a.patch <=> b.patch; c != 0) {
        return c;
    }
    const auto& left = a.prerelease.identifiers;
    const auto& right = b.prerelease.identifiers;
    // Both empty gives 0 <=> 0, which is equal; left empty against one identifier on the right
    // gives 1 <=> 0, which is greater.
    if (left.empty() || right.empty()) {
        // A version without pre-release identifiers ranks above one with them.
        return right.size() <=> left.size();
    }
    const std::size_t common = std::min(left.size(), right.size());
    // The first differing identifier decides, so 1.0.0-alpha.1 < 1.0.0-alpha.beta.
    for (std::size_t i = 0; i < common; ++i) {
        if (const auto c = compare(left[i], right[i]); c != 0) {
            return c;
        }
    }
    // When all shared identifiers are equal, the longer list ranks higher, so 1.0.0-alpha <
    // 1.0.0-alpha.1.
    return left.size() <=> right.size();
}

} // namespace semver
