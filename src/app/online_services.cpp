#include <map>

#include "app/application.h"
#include "app/online_endpoints.h"
#include "online/activity_report.h"
#include "online/analytics.h"
#include "online/changelog.h"
#include "online/main_thread_context.h"
#include "online/news_feed.h"

namespace {

// One cache per server for the whole process, so that in-process reloads reuse what was fetched.
// Main thread.
template <typename Cache, typename Options>
std::shared_ptr<Cache> process_cache(std::string Options::*server, const std::string& url) {
    static std::map<std::string, std::shared_ptr<Cache>> caches;
    auto& cache = caches[url];
    if (!cache) {
        Options options;
        options.*server = url;
        cache = std::make_shared<Cache>(std::move(options));
    }
    return cache;
}

} // namespace

void Application::init_online_services() {
    const auto& endpoints = app::online_endpoints();

    online::AnalyticsOptions analytics;
    analytics.base_url = endpoints.analytics;
    analytics.version = version_text;
    analytics.fetch.cancellation = m_network_cancellation;
    analytics.timezone = [installed = m_tzdata_installed] {
        return online::current_timezone_name(*installed);
    };
    m_analytics = std::make_shared<const online::AnalyticsSender>(std::move(analytics), dnt());

    online::ActivityReporter::Hooks hooks{[this]() -> Stats& { return m_stats->value(); }, m_settings,
                                          [this] { save_stats(); }};
    m_activity_reporter = std::make_unique<online::ActivityReporter>(m_analytics, m_main_thread,
                                                                     std::move(hooks), m_tzdata_installed);

    m_news_cache = process_cache<online::NewsFeedCache>(&online::NewsFeedOptions::base_url, endpoints.news);
    m_changelog_cache =
        process_cache<online::ChangelogCache>(&online::ChangelogOptions::raw_base_url, endpoints.changelog);
}

void Application::ui_post_start_sequence() {
    // Each step runs on a later turn of the event loop, behind the one before; a step that spins the
    // loop (a download, the modal news popup) lets the next ones run meanwhile.
    if (!m_first_start) {
        post([this] {
            ui_load_and_show_latest_news_entry_once_safe(NewsEventPoint::AtAppStart, true, true, false,
                                                         false);
        });
    }
    post([this] { ui_show_start_notifications(); });
    post([this] { post([this] { ui_start_news_timer(); }); });
}
