#include <chrono>
#include <string>

#include <date/date.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTextBrowser>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "online_fixture.h"
#include "ui/changelog_window.h"
#include "ui/tray_menu.h"

namespace {

using test::app::OnlineServicesTest;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

const std::string feed = "/v1/static/news.min.json";
const std::string banner = "/media/banner.png";
const std::string release = "/repos/corvala/corvala/releases/latest";
const std::string changelog = "/corvala/corvala/master/CHANGELOG.md";

std::string days_ago(int days) {
    const auto time = std::chrono::system_clock::now() - std::chrono::hours(24 * days);
    return date::format("%FT%TZ", std::chrono::time_point_cast<std::chrono::microseconds>(time));
}

bool contains(const std::vector<std::string>& events, const std::string& name) {
    return std::find(events.begin(), events.end(), name) != events.end();
}

QString notes(const std::shared_ptr<ui::ChangelogWindow>& window) {
    return window ? window->text_browser->toPlainText() : QString();
}

TEST_F(OnlineServicesTest, AFirstStartShowsTheFirstLaunchWindowAndAsksForNothingButTheDailyReport) {
    serve_news(11);
    run_steps({{"first-start window and the day reported", {}, [&] {
                    return seen("First launch") && stats().last_activity_report_time &&
                           contains(analytics_events(), "metadata");
                }}});

    EXPECT_EQ(seen_windows(), std::set<QString>{"First launch"});
    EXPECT_EQ(page_views(), 1u);
    EXPECT_THAT(analytics_events(), ElementsAre("metadata"));
    // No news on a first start, and the update check waits for the next one; the invitation comes an
    // hour later.
    EXPECT_EQ(requests_to(feed), 0u);
    EXPECT_EQ(requests_to(release), 0u);
    EXPECT_EQ(requests_to(changelog), 0u);
    EXPECT_FALSE(stats().last_discord_invite_notification_time);
    EXPECT_TRUE(app->first_start());
}

TEST_F(OnlineServicesTest, AfterAnUpgradeTheNewsPopsUpThenWhatsNewAndTheInvitationFollow) {
    serve_news(21);
    write_stats("2.3.1", days_ago(30));
    run_steps({
        {"the news popup at start", {}, [&] { return seen("news"); }},
        {"the popup closed", [&] { look_at_windows(true); }, [&] { return news_popup() == nullptr; }},
        {"what's new, the invitation and the events",
         {},
         [&] {
             const auto events = analytics_events();
             return seen("What's new?") && stats().last_discord_invite_notification_time &&
                    contains(events, "metadata") && contains(events, "new_version_launched") &&
                    contains(events, "news_popup_viewed");
         }},
    });

    ASSERT_EQ(seen_windows(), (std::set<QString>{"news", "What's new?"}));
    EXPECT_EQ(requests_to(feed), 1u);
    EXPECT_EQ(requests_to(banner), 1u);
    EXPECT_EQ(requests_to(release), 1u);
    EXPECT_EQ(requests_to(changelog), 1u);
    EXPECT_EQ(analytics_metadata("new_version_launched"),
              (nlohmann::json{{"previous_version", "2.3.1"}, {"version", "2.3.2"}}));
    const auto viewed = analytics_metadata("news_popup_viewed");
    EXPECT_EQ(viewed["news_id"], 21);
    EXPECT_EQ(viewed["when"], "at_app_start");
    EXPECT_EQ(viewed["language"], "en");
    EXPECT_FALSE(stats().last_donate_notification_time);
    EXPECT_EQ(stats().last_shown_news_popup_id, 21);

    // "What's new?" holds the versions after the one used before, with the banner of this version.
    const auto whats_new = notes(app->changelog_widget());
    EXPECT_THAT(whats_new.toStdString(), HasSubstr("New version installed"));
    EXPECT_THAT(whats_new.toStdString(), HasSubstr("Covers load faster"));
    EXPECT_THAT(whats_new.toStdString(), Not(HasSubstr("Fewer reconnects")));
    EXPECT_FALSE(app->changelog_widget()->banner_label->pixmap().isNull());

    // The news stays in the tray, dismissible now that its popup was seen; the invitation's click
    // leads to the community.
    EXPECT_THAT(tray_texts().mid(0, 5).join('|').toStdString(),
                "Corvala|---|News from the developer|Corvala && friends|Dismiss");
    Q_EMIT app->tray_icon()->messageClicked();
    EXPECT_THAT(urls.urls(), ElementsAre("https://discord.gg/corvala"));
}

TEST_F(OnlineServicesTest, AnOrdinaryStartChecksNewsAndReleasesAndRemindsOfTheDonationAfterAWeek) {
    // An entry that does not pop up by itself: a hint, and it counts as seen.
    serve_news(31, false);
    write_stats("2.3.2", days_ago(8), R"("last_discord_invite_notification_time": ")" + days_ago(7) + "\"");
    run_steps({
        {"the news hint and the donation reminder",
         {},
         [&] {
             return tray_entry("Corvala && friends") != nullptr &&
                    stats().last_donate_notification_time.has_value();
         }},
        // Asked after the reminder, the changelog comes after any window the start sequence opened.
        {"the changelog from the help menu", [&] { help_entry("View changelog")->trigger(); },
         [&] { return seen("Changelog") && contains(analytics_events(), "metadata"); }},
    });

    ASSERT_EQ(seen_windows(), std::set<QString>{"Changelog"});
    EXPECT_EQ(requests_to(feed), 1u);
    EXPECT_EQ(requests_to(release), 1u);
    EXPECT_THAT(analytics_events(), Not(Contains("new_version_launched")));
    EXPECT_EQ(stats().last_shown_news_popup_id, 31);
    EXPECT_THAT(tray_texts().mid(0, 5).join('|').toStdString(),
                "Corvala|---|News from the developer|Corvala && friends|---");

    // The changelog of this version alone, with its banner and the way to the rest.
    const auto text = notes(app->changelog_widget()).toStdString();
    EXPECT_THAT(text, HasSubstr("Covers load faster"));
    EXPECT_THAT(text, Not(HasSubstr("Players in the tray sorted by name")));
    EXPECT_THAT(text, Not(HasSubstr("Fewer reconnects")));
    EXPECT_THAT(text, HasSubstr("Read the entire changelog here: https://corvala.app/changelog"));
    EXPECT_FALSE(app->changelog_widget()->banner_label->pixmap().isNull());
    Q_EMIT app->tray_icon()->messageClicked();
    EXPECT_THAT(urls.urls(), ElementsAre("https://corvala.app/donate"));
}

TEST_F(OnlineServicesTest, ANewerReleaseIsAllAStartShowsAndItsEntriesComeOncePerProcess) {
    serve_latest_release("v2.4.0-beta.1");
    write_stats("2.3.2", days_ago(30));
    // The slot empties when the window closes, at the latest when the run ends.
    std::shared_ptr<ui::ChangelogWindow> popup;
    run_steps(
        {{"the update popup", {}, [&] { return (popup = app->update_changelog_widget()) != nullptr; }},
         {"the page from the tray entry", [&] { tray_entry("Click to download version 2.4.0")->trigger(); },
          [&] { return urls.urls().size() == 1; }}});

    ASSERT_EQ(seen_windows(), std::set<QString>{"Update available"});
    EXPECT_FALSE(stats().last_discord_invite_notification_time);
    ASSERT_THAT(tray_texts().mid(tray_texts().size() - 3).join('|').toStdString(),
                "---|New version available|Click to download version 2.4.0");
    EXPECT_FALSE(tray_entry("New version available")->isEnabled());
    EXPECT_EQ(urls.urls().back(), "https://corvala.app/download");
    // The notes from the new version down to this one, without a banner.
    const auto text = notes(popup).toStdString();
    EXPECT_THAT(text, HasSubstr("Players in the tray sorted by name"));
    EXPECT_THAT(text, HasSubstr("Covers load faster"));
    EXPECT_THAT(text, Not(HasSubstr("Fewer reconnects")));
    EXPECT_TRUE(popup->banner_label->pixmap().isNull());
    app.reset();

    // A reload in this process finds the update again: the popup opens, the tray stays as it is.
    run_steps({{"the update popup again", {}, [&] { return app->update_changelog_widget() != nullptr; }}});
    EXPECT_EQ(tray_entry("New version available"), nullptr);
}

} // namespace
