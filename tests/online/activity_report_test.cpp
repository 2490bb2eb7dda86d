/*
 * Tests the once-a-day activity report in three parts: the decision taken from the last and
 * current times, the JSON payload built from settings and stats, and ActivityReporter running
 * against a local TLS server. The fixture gives the reporter a sender, a main-thread context,
 * hooks that expose its stats, settings manager and a save counter, a timezone flag and a clock
 * lambda. Tests move time by assigning now. Each report sends a page view and then an event. The
 * stamp and the save happen on the main thread. The last two tests exercise races with a pipeline
 * thread and with the application going away.
 */
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <date/date.h>
#include <date/tz.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "config/media_sharing_policy.h"
#include "media/player_manager.h"
#include "online/activity_report.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using online::ActivityReportDecision;
using online::ReportTime;

// Parses "date T time" text, including fractional seconds, into a ReportTime. If parsing fails,
// the value stays value-initialised.
ReportTime at(const std::string& text) {
    ReportTime time{};
    std::istringstream stream(text);
    stream >> date::parse("%FT%T", time);
    return time;
}

// No earlier report makes one due. Any later time on the same UTC day, up to the last microsecond,
// is already reported. Two minutes across midnight is due again. A now earlier than the stamp is a
// clock that went back.
TEST(ActivityReportTest, OneReportPerUtcDayAndAClockThatWentBackOnlyMovesTheStamp) {
    struct Case {
        std::optional<std::string> last;
        std::string now;
        ActivityReportDecision decision;
    };
    const Case cases[] = {
        {std::nullopt, "2024-05-01T12:00:00", ActivityReportDecision::Due},
        {"2024-05-01T00:00:00", "2024-05-01T23:59:59.999999", ActivityReportDecision::AlreadyReported},
        {"2024-05-01T23:59:00", "2024-05-02T00:01:00", ActivityReportDecision::Due},
        {"2024-05-02T08:00:00", "2024-05-01T08:00:00", ActivityReportDecision::ClockWentBack},
        {"1969-12-31T23:00:00", "1970-01-01T01:00:00", ActivityReportDecision::AlreadyReported},
    };
    for (const auto& c : cases) {
        // An absent last time is passed as nullopt.
        const auto last = c.last ? std::optional<ReportTime>(at(*c.last)) : std::nullopt;
        EXPECT_EQ(online::decide_activity_report(last, at(c.now)), c.decision) << c.now;
    }
}

// Switches are sent as "yes"/"no" strings. Here only update popups are turned off, so only that
// one reads "no".
TEST(ActivityReportTest, PayloadTellsTheSwitchesAndTheLocalTimeWithMicroseconds) {
    SettingsConfigVersion<1> settings;
    StatsConfigVersion<1> stats;
    settings.miscellaneous.show_update_popups = false;
    const auto now = at("2024-05-01T12:34:56.123456");

    EXPECT_EQ(
        online::activity_payload(settings, stats, now, false),
        nlohmann::json({{"update_popups", "no"}, {"news_popups", "yes"}, {"first_launch_changelog", "yes"}}));

    // Tries all four flag combinations. The extra key appears only when the stats flag says
    // disabled and the settings switch says enabled.
    for (const bool disabled : {false, true}) {
        for (const bool enabled : {false, true}) {
            stats.musicbrainz_disabled = disabled;
            settings.external_services.musicbrainz = enabled;
            EXPECT_EQ(
                online::activity_payload(settings, stats, now, false).contains("musicbrainz_enabled_again"),
                disabled && enabled);
        }
    }

    const auto* zone = date::current_zone();
    // Passing true adds the zone name and the local time. The local time is now plus the zone
    // offset, looked up at now truncated to whole seconds.
    const auto payload = online::activity_payload(settings, stats, now, true);
    EXPECT_EQ(payload.at("timezone"), zone->name());
    EXPECT_EQ(payload.at("local_time"),
              online::format_local_time(now + zone->get_info(date::floor<std::chrono::seconds>(now)).offset));
    // Six fractional digits are always written, so a whole second is padded with ".000000".
    EXPECT_EQ(online::format_local_time(now), "2024-05-01T12:34:56.123456");
    EXPECT_EQ(online::format_local_time(at("2024-05-01T12:34:56")), "2024-05-01T12:34:56.000000");
}

class ActivityReporterTest : public ::testing::Test {
protected:
    // The stats hook returns a reference, so the reporter writes the fixture's stats directly. The
    // clock lambda reads now through this, so later assignments to now take effect.
    online::ActivityReporter make_reporter(bool do_not_track) {
        online::AnalyticsOptions options;
        options.base_url = server.base_url();
        auto sender = std::make_shared<const online::AnalyticsSender>(options, do_not_track);
        online::ActivityReporter::Hooks hooks{[this]() -> StatsConfigVersion<1>& { return stats; },
                                              settings_manager, [this] { ++saves; }};
        return online::ActivityReporter(sender, context, hooks, timezone_ready, [this] { return now; });
    }

    // Settings start from their defaults in every test.
    void SetUp() override { settings_manager->set_value({}); }
    // Closing the context ends main-thread delivery before the fixture's members are destroyed.
    void TearDown() override { context->close(); }

    test::HttpServer server{test::HttpServer::Transport::Tls};
    std::shared_ptr<online::MainThreadContext> context = online::MainThreadContext::create();
    std::shared_ptr<std::atomic<bool>> timezone_ready = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<SettingsManager<SettingsConfigVersion<1>>> settings_manager =
        std::make_shared<SettingsManager<SettingsConfigVersion<1>>>();
    StatsConfigVersion<1> stats;
    ReportTime now = at("2024-05-01T23:59:00");
    int saves = 0;
};

TEST_F(ActivityReporterTest, ThePageViewThenTheEventAndTheDayIsStampedOnTheMainThread) {
    auto reporter = make_reporter(false);
    reporter.report();
    // A report asked for while one is running is dropped: the test expects two requests and a
    // single save.
    reporter.report(); // while the first is running
    ASSERT_TRUE(test::wait_until([&] { return server.request_count() == 2 && !reporter.reporting(); }));
    // The stamp is the clock value at report time.
    EXPECT_EQ(stats.last_activity_report_time, now);
    EXPECT_EQ(saves, 1);

    const auto requests = server.requests();
    EXPECT_EQ(requests[0].path, "/noscript.gif");
    EXPECT_EQ(requests[1].path, "/simple.gif");
    // The event carries the payload as its metadata parameter, equal to activity_payload without
    // timezone details.
    EXPECT_EQ(requests[1].params.find("event")->second, "metadata");
    EXPECT_EQ(nlohmann::json::parse(requests[1].params.find("metadata")->second),
              online::activity_payload(settings_manager->value(), stats, now, false));

    // The same-day report sends nothing. The one after midnight sends again, which brings the
    // total to four requests.
    reporter.report(); // same day
    now = at("2024-05-02T00:01:00");
    reporter.report(); // the next day, two minutes later
    ASSERT_TRUE(test::wait_until([&] { return server.request_count() == 4 && !reporter.reporting(); }));
    EXPECT_EQ(stats.last_activity_report_time, now);
}

TEST_F(ActivityReporterTest, AClockSetBackSendsNothingAndMovesTheStampBack) {
    // The stamp is two days ahead of the clock, so the decision is ClockWentBack: the stamp is
    // moved back to now and nothing is sent.
    stats.last_activity_report_time = at("2024-05-03T10:00:00");
    auto reporter = make_reporter(false);
    reporter.report();
    ASSERT_TRUE(test::wait_until([&] { return stats.last_activity_report_time == now; }));
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ActivityReporterTest, DoNotTrackSendsNothingButCountsTheDayAsDone) {
    test::LogCapture log;
    // With do-not-track, the stamp and the save happen before report returns, because they are
    // checked with no wait.
    auto reporter = make_reporter(true);
    reporter.report();
    EXPECT_EQ(stats.last_activity_report_time, now);
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(log.contains(
        "INFO Not reporting anonymous application activity: .corvala-dnt file exists in home directory"));
    // Runs any queued work so that a late request would show up in the count.
    QCoreApplication::processEvents();
    EXPECT_EQ(server.request_count(), 0u);
}

// The report copies the settings on the main thread while the pipeline's loop thread records every
// newly seen player in them through the sharing policy. Run under ThreadSanitizer.
TEST_F(ActivityReporterTest, AReportWhileThePipelineSharesANewlySeenPlayer) {
    auto reporter = make_reporter(false);
    // Each new identifier passed to can_share_player is recorded in the shared settings, which the
    // report copies.
    ConfigSettingsSharingPolicy policy(std::make_shared<PlayerManager>(), settings_manager);
    std::atomic<bool> stop{false};
    test::Counter shared;
    std::thread loop([&] {
        // i grows on every pass, so each call brings a player not seen before.
        for (int i = 0; !stop.load(); ++i) {
            policy.can_share_player(media::MediaPlayerIdentifier(MediaInterface::MacMediaRemote,
                                                                 "org.example.player" + std::to_string(i)));
            shared.increment();
        }
    });
    for (int report = 1; report <= 5; ++report) {
        SCOPED_TRACE(report);
        // Waits for 20 more recorded players before each report, so every report overlaps with
        // settings writes.
        ASSERT_TRUE(shared.wait_for(report * 20));
        // Clearing the stamp makes the decision Due again for each of the five reports.
        stats.last_activity_report_time.reset(); // due again
        reporter.report();
        ASSERT_TRUE(test::wait_until([&] { return !reporter.reporting(); }));
    }
    stop.store(true);
    loop.join();
    // Five reports of two requests each.
    ASSERT_TRUE(test::wait_until([&] { return server.request_count() == 10; }));
}

// The application goes (a reload) while the report's page view is on the wire: the thread finishes
// on its own copies and nothing reaches the gone application. Run under AddressSanitizer.
TEST_F(ActivityReporterTest, AReloadWhileTheReportIsInFlightLeavesTheOldApplicationAlone) {
    // Holds the page-view handler until notified, which keeps the report in flight.
    auto release = std::make_shared<test::Signal>();
    server.get("/noscript.gif", [release](auto&, auto&) { release->wait(); });
    auto reporter = std::make_unique<online::ActivityReporter>(make_reporter(false));
    reporter->report();
    ASSERT_TRUE(test::wait_until([&] { return server.request_count() == 1; }));

    // Order: close the context, destroy the reporter, reset the stats, and only then release the
    // request.
    context->close();
    reporter.reset();
    stats = {};
    release->notify();
    // The event still goes out after release, but nothing writes back: the stamp stays empty and
    // saves stays 0.
    ASSERT_TRUE(test::wait_until([&] { return server.request_count() == 2; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(stats.last_activity_report_time);
    EXPECT_EQ(saves, 0);
}

} // namespace
