#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>

#include <date/date.h>

#include <QDir>
#include <QWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "online_fixture.h"
#include "support/wait.h"

namespace {

using test::app::OnlineServicesTest;
using testing::HasSubstr;

std::string days_ago(int days) {
    const auto time = std::chrono::system_clock::now() - std::chrono::hours(24 * days);
    return date::format("%FT%TZ", std::chrono::time_point_cast<std::chrono::microseconds>(time));
}

std::size_t count(const std::vector<std::string>& events, const std::string& name) {
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), name));
}

// An in-process reload while the old application's update check, daily report and news download are
// on the wire: the late answers reach neither the gone application nor the new one, and the old
// application starts nothing more. Run it under
// AddressSanitizer too (asan preset).
TEST_F(OnlineServicesTest, AReloadWhileRequestsAreInFlightLeavesBothApplicationsAlone) {
    write_stats("2.3.2", days_ago(30), R"("last_discord_invite_notification_time": ")" + days_ago(29) + "\"");
    // Shared with the handlers, which outlive the test body: the server stops after it.
    struct Served {
        test::Signal release;
        std::atomic<int> checks{0};
        std::atomic<int> page_views{0};
        std::atomic<int> feeds{0};
    };
    const auto served = std::make_shared<Served>();
    auto& release = served->release;
    auto& checks = served->checks;
    auto& page_views = served->page_views;
    auto& feeds = served->feeds;
    // The first of each waits for the reload; the old check then finds a newer version.
    server.get("/repos/corvala/corvala/releases/latest",
               [served](const httplib::Request&, httplib::Response& response) {
                   const bool first = served->checks++ == 0;
                   if (first) {
                       served->release.wait();
                   }
                   response.set_content(first ? R"({"tag_name": "v9.0.0"})" : R"({"tag_name": "v2.3.2"})",
                                        "application/json");
               });
    server.get("/noscript.gif", [served](const httplib::Request&, httplib::Response& response) {
        if (served->page_views++ == 0) {
            served->release.wait();
        }
        response.set_content("GIF89a", "image/gif");
    });
    server.get("/v1/static/news.min.json", [served](const httplib::Request&, httplib::Response& response) {
        if (served->feeds++ == 0) {
            served->release.wait();
        }
        response.set_content(R"({"news": []})", "application/json");
    });

    EXPECT_EQ(
        run_steps(
            {{"all three on the wire", {}, [&] { return checks == 1 && page_views == 1 && feeds == 1; }}},
            Application::reload_exit_code),
        Application::reload_exit_code);
    app.reset();

    run_steps({
        {"the old answers come while the new application runs, and its own start",
         [&] { release.notify(); },
         [&] {
             return checks == 2 && stats().last_donate_notification_time.has_value() &&
                    count(analytics_events(), "metadata") == 1;
         }},
    });
    // The old application's requests ended with it: its check's answer was taken by nobody, its
    // daily report went no further than the page view on the wire (the new application reports
    // instead), and its news download was cancelled, which is no failure of the feed.
    EXPECT_EQ(app->update_changelog_widget(), nullptr);
    EXPECT_EQ(tray_entry("New version available"), nullptr);
    EXPECT_THAT(log(), testing::Not(HasSubstr("Update check: version 9.0.0 is available")));
    EXPECT_EQ(count(analytics_events(), "metadata"), 1u);
    EXPECT_THAT(log(), HasSubstr("INFO News: Loading the latest news entry was cancelled"));
    EXPECT_THAT(log(), testing::Not(HasSubstr("ERROR News:")));
}

// Whether the file is there is looked at once per process, so this start gets a process of its own.
TEST_F(OnlineServicesTest, WithTheDoNotTrackFileNothingIsReportedAndEverythingElseWorks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::ofstream(QDir::homePath().toStdString() + "/.corvala-dnt").put('\n');
            serve_news(61);
            write_stats("2.3.1", days_ago(30));
            run_steps({
                {"the news popup", {}, [&] { return news_popup() != nullptr; }},
                {"closed", [&] { news_popup()->close(); }, [&] { return seen("What's new?"); }},
            });
            const auto text = log();
            int failures = 0;
            const auto check = [&](bool ok, const char* what) {
                if (!ok) {
                    std::printf("failed: %s\n", what);
                    ++failures;
                }
            };
            check(text.find(
                      "INFO Not reporting anonymous application activity: .corvala-dnt file exists in home "
                      "directory") != std::string::npos,
                  "the report says why it is not sent");
            // "new_version_launched" and "news_popup_viewed"
            check(text.find("INFO Not sending analytics event: .corvala-dnt file exists in home directory") !=
                      std::string::npos,
                  "the events say why they are not sent");
            check(stats().last_activity_report_time.has_value(), "the day counts as reported");
            check(requests_to("/v1/static/news.min.json") == 1, "the news are fetched");
            check(page_views() == 0 && analytics_events().empty(), "nothing reaches the analytics");
            app.reset();
            test::app::remove_private_home();
            std::fflush(stdout);
            std::_Exit(failures);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
