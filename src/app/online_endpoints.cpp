/*
 * Holds one process-wide endpoint set, built on the first call from the default base addresses of
 * the news, analytics, update-check and changelog options.
 */
#include "app/online_endpoints.h"

#include "online/analytics.h"
#include "online/changelog.h"
#include "online/news_feed.h"
#include "online/update_check.h"

namespace app {

OnlineEndpoints& online_endpoints() {
    static OnlineEndpoints endpoints{
        online::NewsFeedOptions{}.base_url,
        online::AnalyticsOptions{}.base_url,
        online::UpdateCheckOptions{}.api_base_url,
        online::ChangelogOptions{}.raw_base_url,
    };
    return endpoints;
}

} // namespace app
