#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "config/stats_config_version.h"
#include "online/https_fetch.h"
#include "online/news_entry_info.h"
#include "util/memoized.h"

// The maker's news: one JSON document on its news server, from which the one current entry is
// picked, checked against the operating system and the UI language, localised (English as
// fallback) and completed with its banner image.
namespace online {

using NewsTime = StatsConfigVersion<1>::TimePoint;

struct NewsFeedOptions {
    std::string base_url = "https://live.corvala.app";
    FetchOptions feed_fetch = default_feed_fetch();
    FetchOptions banner_fetch = default_banner_fetch();
    // "mac": entries may be limited to operating systems.
    std::string operating_system = "mac";

    std::string feed_url() const { return base_url + "/v1/static/news.min.json"; }
    static FetchOptions default_feed_fetch();
    static FetchOptions default_banner_fetch();
};

// Sorts the feed's "news" by descending id and returns the first published entry that is current
// at `now`, or none. Throws std::runtime_error "Failed to parse news JSON: <reason>".
std::optional<nlohmann::json> select_current_news_entry(const std::string& body, NewsTime now);

// Downloads the feed (UI thread: events keep flowing) and selects the current entry. Throws
// std::runtime_error "Failed to load news JSON: <reason>" or the parse error above.
std::optional<nlohmann::json> fetch_current_news_entry(const NewsFeedOptions& options, NewsTime now);

// The current entry of one feed, fetched at most once per expiry (60 s) however often it is asked
// for; callers that arrive during a fetch wait for it, and a failed fetch is not kept. The
// application keeps one for the whole process, so that in-process reloads reuse it. Not for
// re-entrant use on one thread (the fetch spins a local event loop).
class NewsFeedCache {
public:
    using Clock = std::function<NewsTime()>;

    explicit NewsFeedCache(NewsFeedOptions options, Clock clock = {},
                           std::chrono::milliseconds expiry = std::chrono::milliseconds(60000));

    std::optional<nlohmann::json> current_entry();
    const NewsFeedOptions& options() const { return m_options; }

private:
    NewsFeedOptions m_options;
    util::Memoized<std::optional<nlohmann::json>(int)> m_cache;
};

// An "error" news event that the caller may send: the id only for a failed entry filter.
struct NewsError {
    std::optional<std::int32_t> news_id;
    nlohmann::json metadata;
};

// Prepares the current entry for the UI language. Main thread (the downloads spin a local event
// loop, so callers keep re-entered loads out). Problems are logged with "News: " and, when the
// caller asks for it, handed to the error sink to be sent as "error" news events.
class NewsFeed {
public:
    using ErrorSink = std::function<void(const NewsError&)>;

    // `ui_language`: the installed translation's language code, empty without one.
    NewsFeed(std::shared_ptr<NewsFeedCache> cache, std::string ui_language, ErrorSink errors);

    // The feed comes through the cache; the banner is downloaded on every call. None when there is no current entry, or it is
    // filtered out, incomplete or its banner fails, and when a download is cancelled (which is no failure: nothing is
    // reported). Other exceptions reach the caller.
    std::optional<NewsEntryInfo> load_latest_news_entry_info(bool send_errors);

    std::optional<std::string> get_translated_news_property(const nlohmann::json& object, const std::string& key,
                                                            const std::string& language, bool send_errors,
                                                            std::int32_t news_id);
    bool filter_news_entry(const nlohmann::json& entry, bool send_errors);

    const std::string& language() const { return m_ui_language; }

private:
    void report(bool send_errors, const NewsError& error, const std::string& message);
    QPixmap load_banner(const std::string& url);

    std::shared_ptr<NewsFeedCache> m_cache;
    std::string m_ui_language;
    ErrorSink m_errors;
};

} // namespace online
