// What the maker's servers and the code host answer: the news feed, the changelog document and the
// release versions of the update check.

#include <chrono>
#include <stdexcept>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "online/changelog.h"
#include "online/news_feed.h"
#include "online/update_check.h"
#include "util/exception.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    // The first bytes choose one of three readers; each case takes its parameters from the front
    // of the input and the rest as the document.
    switch (provider.ConsumeIntegralInRange(0, 2)) {
    case 0: {
        // Any number of seconds that fits in 32 bits, so the feed's entries are weighed against
        // many different moments.
        const online::NewsTime now{std::chrono::seconds(provider.ConsumeIntegral<std::uint32_t>())};
        try {
            // A feed that cannot be read throws std::runtime_error; any other exception escapes
            // and is reported as a crash.
            online::select_current_news_entry(provider.ConsumeRemainingBytesAsString(), now);
        } catch (const std::runtime_error&) {
        }
        break;
    }
    case 1: {
        // Start and optional end versions of at most 16 characters each, as the provider draws
        // them.
        const auto version = provider.ConsumeRandomLengthString(16);
        const auto end =
            provider.ConsumeBool() ? std::optional(provider.ConsumeRandomLengthString(16)) : std::nullopt;
        const bool inclusive = provider.ConsumeBool();
        const auto document = provider.ConsumeRemainingBytesAsString();
        // Nothing is caught here, so both changelog functions must take any document and versions
        // without throwing.
        online::extract_changelog_version_text(document, version, end, inclusive);
        online::reshape_changelog_markdown(document);
        break;
    }
    default: {
        const bool skip_to_digit = provider.ConsumeBool();
        try {
            // Only util::exception counts as a refusal; skip_to_digit is drawn from the input so
            // both ways of reading are reached.
            const auto version =
                online::parse_release_version(provider.ConsumeRemainingBytesAsString(), skip_to_digit);
            // Whatever parses is formatted and parsed again, without skipping to a digit, and must
            // give the same version.
            fuzz::require(online::parse_release_version(online::format_release_version(version), false) ==
                              version,
                          "a release version prints as it reads");
        } catch (const util::exception&) {
        }
        break;
    }
    }
    return 0;
}
