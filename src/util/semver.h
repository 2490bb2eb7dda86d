#pragma once

#include <compare>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Semantic Versioning 2.0.0 versions: parsing, precedence and printing.
namespace semver {

// Every parse failure.
class semver_exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct prerelease_identifier {
    bool numeric = false;
    std::string text;
    // The identifier's value; meaningful only when `numeric` is set.
    std::uint64_t number = 0;
};

struct prerelease {
    std::vector<prerelease_identifier> identifiers;
    // The identifiers joined with "."; empty when there are none.
    std::string text;

    bool empty() const noexcept { return identifiers.empty(); }
};

// Splits a pre-release text such as "alpha.1" into its identifiers. Throws semver_exception for an
// empty identifier, a numeric one with a leading zero or a character outside [0-9A-Za-z-].
prerelease parse_prerelease(const std::string& text);

class version {
public:
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    semver::prerelease prerelease;
    // Build metadata without its "+"; never takes part in the order.
    std::string build;

    // Strict: exactly "MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]". Loose also takes a leading "v" and
    // a missing minor or patch (read as 0). Throws semver_exception: "Invalid version: <text>" when
    // the text does not have that form, "Version parse error: <reason>" when a part cannot be read.
    static version parse(const std::string& text, bool strict = true);

    // "MAJOR.MINOR.PATCH", then "-PRERELEASE" and "+BUILD" when present.
    std::string to_string() const;
    std::string str() const { return to_string(); }

    // Semantic-version precedence.
    friend std::strong_ordering operator<=>(const version& a, const version& b);
    friend bool operator==(const version& a, const version& b) { return (a <=> b) == 0; }
};

inline version parse(const std::string& text, bool strict = true) {
    return version::parse(text, strict);
}

} // namespace semver
