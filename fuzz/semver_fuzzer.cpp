// Version texts come from the statistics file and, later, from the update and changelog servers.

#include <string>

#include "fuzz_support.h"
#include "util/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzz::text_of(data, size));
    for (const bool strict : {true, false}) {
        try {
            const auto version = semver::version::parse(text, strict);
            // Whatever parses prints as a strict version that reads back as itself.
            const auto printed = version.to_string();
            const auto again = semver::version::parse(printed, true);
            fuzz::require(again == version && again.to_string() == printed, "printed version reads back");
        } catch (const semver::semver_exception&) {
        }
    }
    try {
        const auto prerelease = semver::parse_prerelease(text);
        fuzz::require(semver::parse_prerelease(prerelease.text).text == prerelease.text,
                      "pre-release text reads back");
    } catch (const semver::semver_exception&) {
    }
    return 0;
}
