#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "online/https_fetch.h"

// Whether the code host has a newer release than the running version.
namespace online {

struct ReleaseVersion {
    std::int32_t major = 0;
    std::int32_t minor = 0;
    std::int32_t patch = 0;

    friend auto operator<=>(const ReleaseVersion&, const ReleaseVersion&) = default;
};

// Reads "MAJOR.MINOR.PATCH" and ignores what follows the patch number; a patch number that
// cannot be read counts as 0 ("2.4." is 2.4.0). With `skip_to_digit`, anything before the first
// digit is skipped ("v2.4.1", "release-2.4.1"). Throws util::exception "invalid semver format".
ReleaseVersion parse_release_version(const std::string& text, bool skip_to_digit);
// "2.4.0"
std::string format_release_version(const ReleaseVersion& version);

struct UpdateCheckOptions {
    std::string api_base_url = "https://api.github.com";
    std::string owner = "corvala";
    std::string repository = "corvala";
    std::string running_version = "2.3.2";
    FetchOptions fetch = default_fetch();

    std::string latest_release_url() const {
        return api_base_url + "/repos/" + owner + "/" + repository + "/releases/latest";
    }
    static FetchOptions default_fetch();
};

// Asks for the latest release and returns its version ("2.4.0") when it is newer than the running
// one; none when it is not, when the fetch options' cancellation ends the request, and on every
// failure, which is logged ("Failed to retrieve update information: ..."). Blocking and bounded by
// the fetch options; never on the UI thread.
std::optional<std::string> check_for_updates(const UpdateCheckOptions& options);

} // namespace online
