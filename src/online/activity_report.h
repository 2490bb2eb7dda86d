#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "config/configuration_manager.h"
#include "config/settings_config_version.h"
#include "config/stats_config_version.h"
#include "online/analytics.h"
#include "online/main_thread_context.h"

// The anonymous activity report: once per UTC day in which the program is used, a page view and
// then an event named "metadata" with a few settings and the user's time zone and local time.
namespace online {

using ReportTime = StatsConfigVersion<1>::TimePoint;

// Days since the epoch (UTC).
std::int32_t day_number(ReportTime time);

enum class ActivityReportDecision { AlreadyReported, ClockWentBack, Due };
ActivityReportDecision decide_activity_report(const std::optional<ReportTime>& last_report, ReportTime now);

// "2024-05-01T16:03:07.123456": a wall-clock time with its six-digit fraction.
std::string format_local_time(ReportTime local_time);

// The event's payload from copies of the documents. "timezone" and "local_time" only when the
// zone data is `timezone_ready` and the current zone is found.
nlohmann::json activity_payload(const SettingsConfigVersion<1>& settings, const StatsConfigVersion<1>& stats,
                                ReportTime now, bool timezone_ready);

// Runs the report for the application. report() is called on the main thread whenever the program
// is in use; it is cheap when today's report is done. The network work happens on a detached
// thread that holds copies of the documents and the shared sender only; the day's stamp is set
// through the main-thread context once the page view went out, so nothing happens after the
// application has gone.
class ActivityReporter {
public:
    using Clock = std::function<ReportTime()>;

    struct Hooks {
        // Main thread: the statistics, which only it touches, and saving them (which logs its own
        // failure).
        std::function<StatsConfigVersion<1>&()> stats;
        // The pipeline's loop thread writes the settings too (the sharing policy records every
        // player it is asked about), so they are copied under the manager's mutex.
        std::shared_ptr<const BaseConfigurationManager<SettingsConfigVersion<1>>> settings;
        std::function<void()> save_stats;
    };

    ActivityReporter(std::shared_ptr<const AnalyticsSender> sender, std::shared_ptr<MainThreadContext> context,
                     Hooks hooks, std::shared_ptr<const std::atomic<bool>> timezone_ready, Clock clock = {});

    void report();
    bool reporting() const { return m_reporting->load(); }

private:
    void stamp_now();

    std::shared_ptr<const AnalyticsSender> m_sender;
    std::shared_ptr<MainThreadContext> m_context;
    Hooks m_hooks;
    std::shared_ptr<const std::atomic<bool>> m_timezone_ready;
    Clock m_clock;
    std::shared_ptr<std::atomic<bool>> m_reporting = std::make_shared<std::atomic<bool>>(false);
};

} // namespace online
