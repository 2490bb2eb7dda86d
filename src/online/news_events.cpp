/*
 * Builds the news feature's analytics events. A process-wide NewsEventFilter keeps (news id, kind)
 * and (news id, url) pairs in sets that only grow, and it refuses any pair it has already seen.
 * make_news_event asks the filter only when an id is given, then writes the version and the id
 * into the payload. The metadata helpers build the per-kind payloads that callers pass in.
 */
#include "online/news_events.h"

#include "online/analytics.h"

namespace online {

NewsEventFilter& NewsEventFilter::process() {
    // A function-local static is built on the first call and lives until the program exits, so
    // records made before an in-process reload still suppress repeats after it.
    static NewsEventFilter filter;
    return filter;
}

bool NewsEventFilter::allow(std::int32_t news_id, const std::string& kind, const nlohmann::json& metadata) {
    if (kind == "settings_opened" || kind == "popup_opened" || kind == "popup_viewed") {
        // emplace returns false in .second when the pair is already present: popup_viewed for id 7
        // passes once, and the second call is refused.
        return m_sent_kinds.emplace(news_id, kind).second;
    }
    if (kind == "link_clicked") {
        // Malformed link clicks are refused without recording anything, so a later well-formed
        // click still passes.
        if (!metadata.is_object()) {
            return false;
        }
        const auto url = metadata.find("url");
        if (url == metadata.end() || !url->is_string()) {
            return false;
        }
        // Keyed by the url string, so two different links of one entry each pass once.
        return m_clicked_links.emplace(news_id, url->get<std::string>()).second;
    }
    // Other kinds are neither recorded nor refused.
    return true;
}

std::optional<AnalyticsEvent> make_news_event(NewsEventFilter& filter, std::optional<std::int32_t> news_id,
                                              const std::string& kind, nlohmann::json metadata,
                                              const std::string& version) {
    // Without an id the filter is skipped entirely, so such events are never suppressed.
    if (news_id && !filter.allow(*news_id, kind, metadata)) {
        return std::nullopt;
    }
    // A null or array payload is replaced by an empty object and its content is dropped.
    if (!metadata.is_object()) {
        metadata = nlohmann::json::object();
    }
    // These keys overwrite any same-named keys the caller put in the payload.
    metadata["version"] = version;
    if (news_id) {
        metadata["news_id"] = *news_id;
    }
    // For example, kind "popup_viewed" gives the event name "news_popup_viewed".
    return AnalyticsEvent{"news_" + kind, serialize_metadata(metadata)};
}

const char* news_event_point_name(NewsEventPoint point) {
    switch (point) {
    case NewsEventPoint::AtAppStart:
        return "at_app_start";
    case NewsEventPoint::AfterDeviceSleep:
        return "after_device_sleep";
    case NewsEventPoint::Other:
        // Other breaks to the shared return below, which also covers any value outside the enum.
        break;
    }
    return "other";
}

nlohmann::json popup_opened_metadata(const std::string& language, bool via_news_hint) {
    return {{"language", language}, {"operating_system", news_operating_system}, {"via_news_hint", via_news_hint}};
}

nlohmann::json popup_viewed_metadata(const std::string& language, std::int64_t seconds_shown, NewsEventPoint when) {
    return {{"language", language},
            {"operating_system", news_operating_system},
            {"seconds_shown", seconds_shown},
            {"when", news_event_point_name(when)}};
}

nlohmann::json link_clicked_metadata(const std::string& url, const std::string& where, const std::string& language) {
    return {{"url", url}, {"where", where}, {"language", language}, {"operating_system", news_operating_system}};
}

nlohmann::json settings_opened_metadata(const std::string& language) {
    return {{"language", language}, {"operating_system", news_operating_system}};
}

} // namespace online
