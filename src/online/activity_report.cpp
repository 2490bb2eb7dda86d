/*
 * Decides from the stored last-report time whether today's report, counted by UTC day, is due. It
 * builds the event payload from copies of the settings and stats and sends both requests from a
 * detached thread. report() runs on the main thread. The stats stamp is written only by stamp_now,
 * which also clears the shared in-flight flag, so a second report() cannot start another thread
 * until the stamp has landed.
 */
#include "online/activity_report.h"

#include <mutex>

#include <date/date.h>
#include <date/tz.h>

#include "util/logging.h"
#include "util/safe_thread.h"

namespace online {

namespace {

ReportTime system_now() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

} // namespace

std::int32_t day_number(ReportTime time) {
    // There are 86,400,000,000 microseconds in a day; for example, a time 1.5 days after the epoch
    // gives day 1.
    return static_cast<std::int32_t>(time.time_since_epoch().count() / 86'400'000'000LL);
}

ActivityReportDecision decide_activity_report(const std::optional<ReportTime>& last_report, ReportTime now) {
    if (!last_report) {
        return ActivityReportDecision::Due;
    }
    const auto today = day_number(now);
    const auto reported = day_number(*last_report);
    if (today == reported) {
        return ActivityReportDecision::AlreadyReported;
    }
    // Example: a last report on day 19800 and now on day 19799 gives ClockWentBack; re-stamping
    // with now lets the following day report again.
    return today < reported ? ActivityReportDecision::ClockWentBack : ActivityReportDecision::Due;
}

std::string format_local_time(ReportTime local_time) {
    return date::format("%FT%T", local_time);
}

nlohmann::json activity_payload(const SettingsConfigVersion<1>& settings, const StatsConfigVersion<1>& stats,
                                ReportTime now, bool timezone_ready) {
    const auto yes_no = [](bool value) { return value ? "yes" : "no"; };
    nlohmann::json payload = {
        {"update_popups", yes_no(settings.miscellaneous.show_update_popups)},
        {"news_popups", yes_no(settings.miscellaneous.show_news_popups)},
        {"first_launch_changelog", yes_no(settings.miscellaneous.show_first_launch_changelog)},
    };
    // This is added only when the stats record MusicBrainz as disabled and the settings have it on
    // again.
    if (stats.musicbrainz_disabled && settings.external_services.musicbrainz) {
        payload["musicbrainz_enabled_again"] = "yes";
    }
    if (timezone_ready) {
        try {
            const auto* zone = date::current_zone();
            // The local time is UTC plus the zone's offset at `now`, formatted with its
            // microsecond fraction.
            const auto offset = zone->get_info(std::chrono::floor<std::chrono::seconds>(now)).offset;
            payload["timezone"] = zone->name();
            payload["local_time"] = format_local_time(now + offset);
        } catch (const std::exception&) {
            // If the lookup or the formatting throws after "timezone" was set, it is removed, so
            // the payload has neither key.
            payload.erase("timezone");
        }
    }
    return payload;
}

ActivityReporter::ActivityReporter(std::shared_ptr<const AnalyticsSender> sender,
                                   std::shared_ptr<MainThreadContext> context, Hooks hooks,
                                   std::shared_ptr<const std::atomic<bool>> timezone_ready, Clock clock)
    : m_sender(std::move(sender)),
      m_context(std::move(context)),
      m_hooks(std::move(hooks)),
      m_timezone_ready(std::move(timezone_ready)),
      m_clock(clock ? std::move(clock) : Clock(&system_now)) {}

void ActivityReporter::stamp_now() {
    m_hooks.stats().last_activity_report_time = m_clock();
    m_hooks.save_stats();
    // This is the only place the in-flight flag is cleared, so every path that reaches it, sending
    // or not, re-enables report().
    m_reporting->store(false);
}

void ActivityReporter::report() {
    const auto now = m_clock();
    switch (decide_activity_report(m_hooks.stats().last_activity_report_time, now)) {
    case ActivityReportDecision::AlreadyReported:
        return;
    case ActivityReportDecision::ClockWentBack:
        // The stamp is reset to now without sending anything.
        m_context->post([this] { stamp_now(); });
        return;
    case ActivityReportDecision::Due:
        break;
    }
    if (m_sender->do_not_track()) {
        logging::info() << "Not reporting anonymous application activity: " << dnt_file_name
                        << " file exists in home directory";
        // The stamp is set so that the do-not-track notice is logged once per day rather than on
        // every call.
        stamp_now();
        return;
    }
    // exchange returns the previous value; true means a report thread has not yet had its stamp
    // posted back.
    if (m_reporting->exchange(true)) {
        return;
    }
    SettingsConfigVersion<1> settings;
    {
        // The settings are copied under the manager's mutex, because another thread writes them.
        std::lock_guard lock(m_hooks.settings->mutex());
        settings = m_hooks.settings->value();
    }
    // The thread gets copies and shared objects only; `this` is touched on the main thread, by
    // work that the context drops once the application has gone.
    util::start_detached("activity-report", [sender = m_sender, context = m_context, settings = std::move(settings),
                                             stats = m_hooks.stats(), timezone_ready = m_timezone_ready,
                                             clock = m_clock, this] {
        // The page view goes first, with no event and no metadata. The stamp is then posted
        // whatever the outcome, since send() ignores failures, and the metadata event follows.
        sender->send(std::nullopt, std::nullopt);
        context->post([this] { stamp_now(); });
        // The copied clock and the flag are read on this thread at send time.
        const auto payload = activity_payload(settings, stats, clock(), timezone_ready->load());
        sender->send(std::string("metadata"), serialize_metadata(payload));
    });
}

} // namespace online
