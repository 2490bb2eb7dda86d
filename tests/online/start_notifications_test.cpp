/*
 * Tests the start notifications in two layers. The first is the pure choice of reminder from
 * stored stats and the current time. The second is the whole start sequence run against a local
 * TLS server that answers the latest-release request. The fixture wires every step to append a
 * label to `ran`, and `run` starts the sequence and waits until the expected number of labels have
 * arrived. The cases cover a first start, an available update, the what's-new step after an
 * upgrade (once per shared flag), an ordinary start, and a quit during the first-start wait.
 */
#include "online/start_notifications.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "online/update_check.h"
#include "support/http_server.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using online::NoticeTime;
using online::Reminder;

// There are 86,400,000,000 microseconds in a day, so days(1.5) is 129,600,000,000 µs; anything
// below a microsecond is truncated.
NoticeTime days(double count) {
    return NoticeTime(std::chrono::microseconds(static_cast<std::int64_t>(count * 86'400'000'000.0)));
}

TEST(StartNotificationsTest, TheInvitationComesFirstThenTheDonationAfterSevenDays) {
    struct Case {
        bool invited;
        bool asked;
        std::optional<double> installed_days_ago;
        Reminder reminder;
    };
    // The invitation comes whenever it has never been shown. After that, the donation waits until
    // more than seven days after install: an hour short of seven days gives None, a minute past
    // gives Donate. With no install time, no donation is chosen.
    const Case cases[] = {
        {false, false, std::nullopt, Reminder::DiscordInvite},
        {false, true, 30.0, Reminder::DiscordInvite},
        {true, false, std::nullopt, Reminder::None},
        {true, false, 7.0 - 1.0 / 24, Reminder::None},
        {true, false, 7.0 + 1.0 / 1440, Reminder::Donate},
        {true, true, 30.0, Reminder::None},
    };
    // A "now" far from zero keeps "now minus 30 days" well inside the range.
    const auto now = days(20000);
    for (const auto& c : cases) {
        StatsConfigVersion<1> stats;
        if (c.invited) {
            stats.last_discord_invite_notification_time = days(1);
        }
        if (c.asked) {
            stats.last_donate_notification_time = days(1);
        }
        if (c.installed_days_ago) {
            // The difference of the two NoticeTime values is the span of the given days, so the
            // install time lies that many days before now.
            stats.application_install_time = now - (days(*c.installed_days_ago) - days(0));
        }
        EXPECT_EQ(online::choose_reminder(stats, now), c.reminder) << c.invited << c.asked;
    }
}

// Runs the start notifications against the recording server and tells which main-thread steps ran,
// in order.
class StartSequenceTest : public ::testing::Test {
protected:
    StartSequenceTest() {
        // The handler reads latest_release when each request arrives, so a test can change it
        // before calling run.
        server.get("/repos/corvala/corvala/releases/latest",
                   [this](auto&, auto& response) { response.set_content(latest_release, "application/json"); });
        update_options.api_base_url = server.base_url();
        // Captures a copy of update_options after api_base_url is set; later changes to the member
        // do not reach this check.
        options.check_for_updates = [update_options = update_options] { return online::check_for_updates(update_options); };
        // A short wait keeps first-start tests fast; the quit test raises it to an hour.
        options.first_start_delay = 50ms;
        // This flag is shared between runs, which is what limits what's-new to one showing; giving
        // it a fresh flag lets the step run again.
        options.new_version_step_done = std::make_shared<std::atomic<bool>>(false);
        steps.show_first_start_info = [this] { ran.push_back("first start window"); };
        steps.first_start_reminder = [this] { ran.push_back("invitation check"); };
        steps.update_available = [this](const std::string& version) { ran.push_back("update " + version); };
        steps.show_new_version_changelog = [this] { ran.push_back("what's new"); };
        steps.reminder = [this] { ran.push_back("reminder"); };
    }
    // Closing the context stops steps that are still queued from reaching this fixture after it is
    // gone, as the quit test shows for a closed context.
    ~StartSequenceTest() override { context->close(); }

    // Clears old labels, starts the sequence, and waits for at least expected_steps labels. It
    // then processes pending events once more, so a step queued behind the expected ones also
    // shows up in the result and fails the comparison.
    std::vector<std::string> run(const online::StartNotificationFacts& facts, std::size_t expected_steps) {
        ran.clear();
        online::start_start_notifications(facts, options, steps, context);
        EXPECT_TRUE(test::wait_until([&] { return ran.size() >= expected_steps; }));
        QCoreApplication::processEvents();
        return ran;
    }

    test::HttpServer server{test::HttpServer::Transport::Tls};
    std::string latest_release = R"({"tag_name":"v2.3.2"})";
    online::UpdateCheckOptions update_options;
    online::StartNotificationOptions options;
    online::StartNotificationSteps steps;
    std::shared_ptr<online::MainThreadContext> context = online::MainThreadContext::create();
    std::vector<std::string> ran;
};

TEST_F(StartSequenceTest, AFirstStartShowsTheWindowThenLaterTheInvitationAndChecksNothing) {
    // The facts are positional; this first start shows the window and, after the delay, the
    // invitation check, with no update request at all.
    EXPECT_EQ(run({true, false, true}, 2), (std::vector<std::string>{"first start window", "invitation check"}));
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(StartSequenceTest, AnUpdateIsAllThatAStartWithANewerReleaseShows) {
    latest_release = R"({"tag_name":"v2.4.0"})";
    // With a newer tag, only the update step runs, and it gets the version without the leading
    // "v".
    EXPECT_EQ(run({false, true, true}, 1), (std::vector<std::string>{"update 2.4.0"}));
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(StartSequenceTest, AfterAnUpgradeWhatsNewComesBeforeTheReminderOncePerProcess) {
    // Both runs share one new_version_step_done flag, so the second run skips what's-new.
    EXPECT_EQ(run({false, true, true}, 2), (std::vector<std::string>{"what's new", "reminder"}));
    // An in-process reload of the same upgraded program.
    EXPECT_EQ(run({false, true, true}, 1), (std::vector<std::string>{"reminder"}));
}

TEST_F(StartSequenceTest, AnOrdinaryStartOnlyRemindsAndTheSettingCanSilenceWhatsNew) {
    EXPECT_EQ(run({false, false, true}, 1), (std::vector<std::string>{"reminder"}));
    // A fresh flag would allow what's-new again; here the third fact being false keeps it from
    // showing.
    options.new_version_step_done = std::make_shared<std::atomic<bool>>(false);
    EXPECT_EQ(run({false, true, false}, 1), (std::vector<std::string>{"reminder"}));
    // Each of the two ordinary starts made one update check.
    EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(StartSequenceTest, AQuitDuringTheFirstStartWaitEndsTheThreadAndDropsItsSteps) {
    // An hour-long wait makes sure the thread is still sleeping when the context is closed.
    options.first_start_delay = std::chrono::hours(1);
    bool window_shown = false;
    // Replaces the label-appending step, so `ran` stays empty and window_shown tells when the
    // thread has reached its wait.
    steps.show_first_start_info = [&] { window_shown = true; };
    // The weak_ptr observes the context without keeping it alive.
    auto watched = std::weak_ptr<online::MainThreadContext>(context);
    online::start_start_notifications({true, false, true}, options, steps, context);
    ASSERT_TRUE(test::wait_until([&] { return window_shown; }));

    context->close();
    context.reset();
    // The thread held the last reference: it let go, so it ended instead of sleeping on.
    EXPECT_TRUE(test::wait_until([&] { return watched.expired(); }));
    EXPECT_TRUE(ran.empty());
    // Gives the fixture a new context so its destructor has one to close.
    context = online::MainThreadContext::create();
}

} // namespace
