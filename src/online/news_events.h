#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

// The news feature's analytics events: "news_" and a kind, with the program version and the news
// id added to the payload, and repeats of the same event within one process suppressed.
namespace online {

struct AnalyticsEvent {
    std::string name;
    std::string metadata; // serialised as every analytics payload is
};

// Remembers which news events went out in this process, so that each is sent once: popup opened,
// popup viewed and settings opened once per news id; a link click once per news id and link.
// Other kinds always pass. Main thread.
class NewsEventFilter {
public:
    // The process-wide filter: it outlives in-process reloads of the application.
    static NewsEventFilter& process();

    // True when the event may be sent; records it, so that a repeat is refused. A link click
    // without a "url" (or one that is not an object) is refused.
    bool allow(std::int32_t news_id, const std::string& kind, const nlohmann::json& metadata);

private:
    std::set<std::pair<std::int32_t, std::string>> m_sent_kinds;
    std::set<std::pair<std::int32_t, std::string>> m_clicked_links;
};

// The event to send, or none when the filter refuses it (only events with a news id are
// filtered). Sets "version" and, with an id, "news_id" in the payload.
std::optional<AnalyticsEvent> make_news_event(NewsEventFilter& filter, std::optional<std::int32_t> news_id,
                                              const std::string& kind, nlohmann::json metadata,
                                              const std::string& version = "2.3.2");

inline constexpr const char* news_operating_system = "mac";

enum class NewsEventPoint { Other = 0, AtAppStart = 1, AfterDeviceSleep = 2 };
// "other", "at_app_start", "after_device_sleep"
const char* news_event_point_name(NewsEventPoint point);

nlohmann::json popup_opened_metadata(const std::string& language, bool via_news_hint);
nlohmann::json popup_viewed_metadata(const std::string& language, std::int64_t seconds_shown, NewsEventPoint when);
// `where` is "popup" or "settings".
nlohmann::json link_clicked_metadata(const std::string& url, const std::string& where, const std::string& language);
nlohmann::json settings_opened_metadata(const std::string& language);

} // namespace online
