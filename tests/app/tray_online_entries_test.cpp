/*
 * Drives the tray and help menu entries that reach online services, using the OnlineServicesTest
 * fixture. Its run_steps takes named steps, each with an optional action and a condition to wait
 * for. SetUp writes stats for the running version with long-past reminder times, so no start
 * reminder competes with the entries under test. The tests cover the help menu's entries and
 * links, the news popup and its tray hint up to dismissal, and a changelog request that overlaps a
 * running download. Windows are counted by a log line that is written as each one brings the app
 * to the foreground.
 */
#include <memory>

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QUrl>
#include <QUrlQuery>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "online_fixture.h"
#include "support/wait.h"
#include "ui/news_dialog.h"
#include "ui/tray_action_property.h"
#include "ui/tray_menu.h"

namespace {

using test::app::OnlineServicesTest;
using testing::HasSubstr;

std::size_t count(const std::string& text, const std::string& line) {
    std::size_t found = 0;
    // Each search restarts one character after the last match, so overlapping matches count: "aa"
    // in "aaa" gives 2.
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
        ++found;
    }
    return found;
}

std::size_t count(const std::vector<std::string>& events, const std::string& name) {
    return static_cast<std::size_t>(std::count(events.begin(), events.end(), name));
}

// A start without anything to tell: the reminders were shown long ago.
void quiet_start(OnlineServicesTest& test,
                 void (OnlineServicesTest::*write)(const std::string&, const std::string&,
                                                   const std::string&)) {
    (test.*write)("2.3.2", "2024-01-01T00:00:00.000000Z",
                  R"("last_discord_invite_notification_time": "2024-01-02T00:00:00.000000Z", )"
                  R"("last_donate_notification_time": "2024-01-09T00:00:00.000000Z")");
}

class TrayOnlineEntriesTest : public OnlineServicesTest {
protected:
    void SetUp() override {
        OnlineServicesTest::SetUp();
        quiet_start(*this, &TrayOnlineEntriesTest::write_stats);
    }

    std::size_t windows_opened() const {
        return count(log(), "INFO Mac: The app is temporarily a foreground application");
    }
    bool start_news_looked_at() const {
        return log().find("INFO News: No current news entry available") != std::string::npos;
    }
};

TEST_F(TrayOnlineEntriesTest, TheHelpMenuSitsUnderDonateAndItsEntriesReachThisApplication) {
    run_steps({
        {"a player the catalogue does not know, then its report",
         [&] {
             // The player is given an identifier the catalogue does not know, so the report lists
             // it as "(unknown)".
             app->stats_save_new_players(
                 {media::MediaPlayer(MediaInterface::MacMediaRemote, "org.example.radio", "Radio & Co #1")});
             // The step ends once the fixture's urls list holds the report link.
             help_entry("Submit detected media players")->trigger();
         },
         [&] { return urls.urls().size() == 1; }},
        {"the about window", [&] { help_entry("About")->trigger(); }, [&] { return seen("About"); }},
        {"the about window closed", [&] { visible_window("About")->close(); },
         [&] { return visible_window("About") == nullptr; }},
    });

    const auto texts = tray_texts();
    // Taking three texts from the index of "Donate" checks that Help and Exit follow it directly.
    EXPECT_EQ(texts.mid(texts.indexOf("Donate"), 3), QStringList({"Donate", "Help", "Exit"}));
    for (auto* action : app->help_menu()->actions()) {
        // Separators and disabled rows, such as the version line, may lack an icon; every other
        // help entry needs one.
        if (!action->isSeparator() && action->isEnabled()) {
            EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
        }
    }
    EXPECT_FALSE(help_entry("You are using version 2.3.2")->isEnabled());

    const QUrl report(urls.urls().front());
    // Only the path is compared here; the query carries the prefilled body, which is checked next.
    EXPECT_EQ(report.toString(QUrl::RemoveQuery), "https://github.com/corvala/corvala/issues/new");
    // Once fully decoded, the body holds the version, then one line per saved player with its
    // interface, identifier, name and catalogue state, then a signature.
    EXPECT_THAT(
        QUrlQuery(report).queryItemValue("body", QUrl::FullyDecoded).toStdString(),
        HasSubstr(
            "version: 2.3.2\nmac_mediaremote: org.example.radio - Radio & Co #1 (unknown)\nsignature: "));
    const auto text = log();
    // The two lines show that the About window brought the app to the foreground and that closing
    // it sent the app back.
    EXPECT_THAT(text, HasSubstr("INFO Mac: The app is temporarily a foreground application"));
    EXPECT_THAT(text, HasSubstr("INFO Mac: The app is now a background application again"));
}

TEST_F(TrayOnlineEntriesTest, TheLatestNewsOnRequestThenFromTheHintUntilItIsDismissed) {
    // Not a popup of its own: the start shows the hint only.
    serve_news(51, false);
    run_steps({
        {"the hint from the start", {}, [&] { return tray_entry("Corvala && friends") != nullptr; }},
        {"the news asked for", [&] { help_entry("View the latest news")->trigger(); },
         [&] { return news_popup() != nullptr; }},
        {"a link in the popup",
         [&] { qobject_cast<NewsDialog*>(news_popup())->handleButtonClick("https://corvala.app"); },
         [&] { return count(analytics_events(), "news_link_clicked") == 1; }},
        {"the popup closed", [&] { news_popup()->close(); },
         [&] { return count(analytics_events(), "news_popup_viewed") == 1; }},
        {"the popup again from the hint (modal)", [&] { tray_entry("Corvala && friends")->trigger(); },
         [&] { return news_popup() != nullptr; }},
        {"closed again", [&] { news_popup()->close(); }, [&] { return news_popup() == nullptr; }},
    });

    const auto opened = analytics_metadata("news_popup_opened");
    EXPECT_EQ(opened["news_id"], 51);
    // The first opening came from the help menu, not from the hint, so via_news_hint is false.
    EXPECT_EQ(opened["via_news_hint"], false);
    // Because the popup was viewed on request rather than at start, the event is labelled "other".
    EXPECT_EQ(analytics_metadata("news_popup_viewed")["when"], "other");
    EXPECT_EQ(analytics_metadata("news_link_clicked")["where"], "popup");
    // Once per entry and process, however often it opened.
    const auto events = analytics_events();
    EXPECT_EQ(count(events, "news_popup_opened"), 1u);
    EXPECT_EQ(count(events, "news_popup_viewed"), 1u);
    EXPECT_EQ(stats().last_shown_news_popup_id, 51);

    // Seen, the hint can be dismissed, and the menu stays open for it.
    auto* dismiss = tray_entry("Dismiss");
    ASSERT_NE(dismiss, nullptr);
    EXPECT_TRUE(dismiss->isVisible());
    // The flags must equal keep_menu_open alone, not merely include it.
    EXPECT_EQ(dismiss->data().value<ui::ActionProperty>().flags, ui::ActionProperty::keep_menu_open);
    dismiss->trigger();
    // Dismissing removes both the section title and the hint, and the entry's id is recorded in
    // the stats.
    EXPECT_EQ(tray_entry("News from the developer"), nullptr);
    EXPECT_EQ(tray_entry("Corvala && friends"), nullptr);
    EXPECT_EQ(stats().last_dismissed_news_tray_hint_id, 51);
}

TEST_F(TrayOnlineEntriesTest, AChangelogAskedForWhileTheDocumentLoadsOpensAfterIt) {
    // Shared with the handler, which may still be on its way out when the test body ends.
    auto release = std::make_shared<test::Signal>();
    server.get("/corvala/corvala/master/CHANGELOG.md",
               [release](const httplib::Request&, httplib::Response& response) {
                   // The handler blocks until the last step notifies the signal, so the document
                   // is still loading when the second request arrives.
                   release->wait();
                   response.set_content(test::app::changelog_document, "text/plain");
               });
    run_steps({
        {"the changelog asked for", [&] { help_entry("View changelog")->trigger(); },
         [&] { return requests_to("/corvala/corvala/master/CHANGELOG.md") == 1; }},
        {"what's new asked for while it loads", [&] { app->show_new_version_launch_changelog(); }, {}},
        // The second takes the first one's place at once: each says that it opened.
        {"both, one after the other", [&] { release->notify(); },
         [&] { return windows_opened() == 2 && seen("What's new?"); }},
    });
    // Both windows were served by the one download.
    EXPECT_EQ(requests_to("/corvala/corvala/master/CHANGELOG.md"), 1u);
}

} // namespace
