/*
 * Fetches the latest release description, reads its tag as a version and compares it with the
 * running version. parse_release_version reads three dot-separated integers from a stream,
 * optionally after skipping a prefix, and format_release_version writes them back.
 * check_for_updates joins both around one fetch and turns every failure into no answer.
 */
#include "online/update_check.h"

#include <cctype>
#include <sstream>

#include <nlohmann/json.hpp>

#include "util/exception.h"
#include "util/logging.h"

namespace online {

ReleaseVersion parse_release_version(const std::string& text, bool skip_to_digit) {
    const auto invalid = [] { return util::exception("invalid semver format"); };
    std::istringstream stream(text);
    if (skip_to_digit) {
        // Skips one character at a time until a digit. At the end, peek returns eof, which is no
        // digit, so get then returns eof and the call throws. Example: "v2.4.1" drops 'v' and
        // stops at '2'.
        while (stream && std::isdigit(stream.peek()) == 0) {
            if (stream.get() == std::char_traits<char>::eof()) {
                throw invalid();
            }
        }
        // Reached when the loop ended on a failed stream rather than on a digit.
        if (!stream) {
            throw invalid();
        }
    }
    ReleaseVersion version;
    // A failed read leaves the stream failed, so the following get returns eof and the '.' check
    // throws.
    stream >> version.major;
    if (stream.get() != '.') {
        throw invalid();
    }
    stream >> version.minor;
    if (stream.get() != '.') {
        throw invalid();
    }
    // For "2.4." the second dot is read, then the patch read fails at the end, so the version is
    // 2.4.0. Text after a readable patch, as in "2.4.1-beta", stays unread.
    if (!(stream >> version.patch)) {
        version.patch = 0;
    }
    return version;
}

std::string format_release_version(const ReleaseVersion& version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
}

FetchOptions UpdateCheckOptions::default_fetch() {
    FetchOptions options;
    options.max_body_size = 1024 * 1024;
    options.tls12_only = true;
    options.headers = {{"Accept", "application/json"}};
    return options;
}

std::optional<std::string> check_for_updates(const UpdateCheckOptions& options) {
    try {
        // An error status is not told apart: its body fails to parse like any other wrong answer.
        const FetchResult result = fetch(options.latest_release_url(), options.fetch);
        // Exceptions are on and comments are not allowed, so malformed text throws and ends in the
        // generic catch below.
        const auto json = nlohmann::json::parse(result.body, nullptr, true, false);
        if (!json.is_object()) {
            throw util::exception("the answer is not a JSON object");
        }
        // at throws when "tag_name" is missing, and get throws when it is not a string; both are
        // logged below.
        const auto tag = json.at("tag_name").get<std::string>();
        const auto latest = parse_release_version(tag, true);
        const auto running = parse_release_version(options.running_version, true);
        // The defaulted three-way comparison orders by major, then minor, then patch, so 2.10.0 is
        // newer than 2.9.5. An equal or older release gives no answer.
        if (latest > running) {
            return format_release_version(latest);
        }
        return std::nullopt;
    } catch (const RequestCancelled&) {
        // The application quits: the check did not fail, it ended.
        return std::nullopt;
    } catch (const std::exception& e) {
        logging::error() << "Failed to retrieve update information: " << e.what();
        return std::nullopt;
    }
}

} // namespace online
