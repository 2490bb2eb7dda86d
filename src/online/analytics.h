#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "online/https_fetch.h"

// Anonymous usage reports: requests for a tracking image, either a page view or a named event with
// a small JSON payload. Every sender goes through AnalyticsSender, the one place that builds them.
namespace online {

inline constexpr const char* dnt_file_name = ".corvala-dnt";

// Whether an entry named ".corvala-dnt" (of any kind, even a dangling link) is in `home`.
bool dnt_file_exists(const std::filesystem::path& home);

// A payload as every sender writes it: compact, keys in ascending byte order, non-ASCII as plain
// UTF-8 (an invalid sequence becomes U+FFFD rather than failing).
std::string serialize_metadata(const nlohmann::json& metadata);

// Query values: letters, digits and - _ . ! ~ * ' ( ) stay, every other byte is %XX (upper case).
std::string percent_encode(std::string_view value);

struct AnalyticsOptions {
    std::string base_url = "https://usage.corvala.app";
    // Reported as "hostname": the usage site the reports are filed under.
    std::string hostname = "corvala.app";
    std::string user_agent = "Corvala/2.3.2 (app.corvala.desktop; Corvala)";
    std::string version = "2.3.2";
    // "mac-" and the processor architecture of the build.
    std::string medium;
    // The current time zone's name, or none (zone data not installed, or the lookup failed).
    // Called on the sending thread, so it must not touch anything of the application's but atomics.
    std::function<std::optional<std::string>()> timezone;
    // Once its cancellation is cancelled (the application quits), no report is started any more.
    FetchOptions fetch = default_fetch_options();

    AnalyticsOptions();
    static FetchOptions default_fetch_options();
};

// The request target: "/noscript.gif?..." for a page view (no event), "/simple.gif?..." for an
// event, with the query keys in ascending order.
std::string analytics_target(const AnalyticsOptions& options, const std::optional<std::string>& event,
                             const std::optional<std::string>& metadata, const std::optional<std::string>& timezone);

// Sends analytics requests unless do-not-track is on. The options are shared read-only, so a
// detached request holds nothing else. Any thread.
class AnalyticsSender {
public:
    AnalyticsSender(AnalyticsOptions options, bool do_not_track);

    bool do_not_track() const { return m_do_not_track; }

    // One request on the calling thread; the answer and any failure are ignored. Bounded by the
    // fetch options' deadline.
    void send(const std::optional<std::string>& event, const std::optional<std::string>& metadata) const;

    // The same on a thread of its own that nobody waits for. A report asked for before the
    // cancellation goes out even when its thread starts after it.
    void send_detached(std::string event, std::string metadata) const;

private:
    std::shared_ptr<const AnalyticsOptions> m_options;
    bool m_do_not_track;
};

// The current time zone's name once `ready` (the zone data is installed); none before, when the
// zone is unknown or when the lookup throws. Any thread.
std::optional<std::string> current_timezone_name(const std::atomic<bool>& ready);

} // namespace online
