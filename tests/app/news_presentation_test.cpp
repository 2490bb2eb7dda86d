// The news as the application presents it, against a local news and usage server: the tray hint,
// the popup, what the statistics remember, the user's request and the settings window's events.

#include <cstdlib>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTreeView>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "support/http_server.h"
#include "support/test_ca.h"
#include "ui/news_dialog.h"
#include "ui/settings/settings_window.h"
#include "ui/tray_menu.h"

namespace {

using nlohmann::json;
using test::app::ApplicationTest;
using test::app::settings_json;
using test::app::write_data_file;

// Trusts the test certificate authority once, before any test, so the application accepts the
// local TLS server's certificate.
class TlsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { test::TestCertificateAuthority::trust_in_process(); }
};
// Google Test owns the registered environment; the pointer is kept only so that the registration
// happens during static initialization.
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new TlsEnvironment);

class NewsPresentation : public ApplicationTest {
protected:
    // Routes the news feed, a small banner and the analytics pixel to the local server and points
    // both endpoints at it, all before a test makes its application.
    void SetUp() override {
        ApplicationTest::SetUp();
        server.get("/v1/static/news.min.json", [this](auto&, auto& response) {
            // The feed is built on each request from the entries published so far, so entries must
            // be published before the application starts.
            response.set_content(json{{"news", entries}}.dump(), "application/json");
        });
        server.get("/banner.png", [](auto&, auto& response) {
            QImage image(4, 2, QImage::Format_RGB32);
            image.fill(Qt::blue);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            response.set_content(bytes.toStdString(), "image/png");
        });
        // The pixel only needs some GIF answer; what counts is the request target, which events()
        // reads.
        server.get("/simple.gif", [](auto&, auto& response) { response.set_content("GIF89a", "image/gif"); });
        ::setenv("CORVALA_ENDPOINT_NEWS", server.base_url().c_str(), 1);
        ::setenv("CORVALA_ENDPOINT_ANALYTICS", server.base_url().c_str(), 1);
        // Not a first start: the news is checked at start.
        write_data_file("stats.json", R"({"version": 1, "last_used_version": "2.3.2",
            "application_install_time": "2024-01-01T00:00:00.000000Z"})");
    }

    // Points both endpoints away from this fixture's server again, to the same address the online
    // fixture resets to.
    void TearDown() override {
        ApplicationTest::TearDown();
        ::setenv("CORVALA_ENDPOINT_NEWS", "https://127.0.0.1:9", 1);
        ::setenv("CORVALA_ENDPOINT_ANALYTICS", "https://127.0.0.1:9", 1);
    }

    // A distinct id per test: the feed is cached for a minute across applications.
    void publish(int id, bool popup, json extra = json::object()) {
        // Every entry is a published English entry with a short title, which the tray hint shows,
        // and a banner from this server. Members of `extra` replace or add to these.
        json entry = {{"id", id},
                      {"meta", {{"published", true}, {"popup", popup}}},
                      {"shortTitle", {{"en", "Short & sweet"}}},
                      {"title", {{"en", "The title"}}},
                      {"content", {{"en", "Some news"}}},
                      {"banner", {{"en", server.base_url() + "/banner.png"}}}};
        entry.update(extra);
        entries.push_back(entry);
    }

    // Media detection is always off; further settings members are appended after a comma.
    void settings(const std::string& members) {
        write_data_file("settings.json",
                        settings_json(R"("advanced": {"media_detection": "none"})" +
                                      (members.empty() ? "" : ", " + members)));
    }

    // Reads the statistics back from the data file, as the application last wrote them.
    json stats() const { return json::parse(test::app::read_data_file("stats.json")); }

    // Separators read as "-", so a hint preceded by a separator appears as {"-", ...}.
    QStringList hint_texts() const {
        QStringList texts;
        for (const auto& action : app->news_hint_entries()) {
            texts << (action->isSeparator() ? "-" : action->text());
        }
        return texts;
    }

    // The news events; the daily activity report goes to the same server.
    std::vector<std::string> events() const {
        std::vector<std::string> names;
        for (const auto& request : server.requests()) {
            if (request.target.starts_with("/simple.gif")) {
                const auto at = request.target.find("event=");
                // For "/simple.gif?event=news_popup_viewed&x=1", `at` is where "event=" starts.
                // The name begins six characters later and runs to the next '&'. Without a
                // following '&', find returns npos and substr stops at the end.
                auto name = request.target.substr(at + 6, request.target.find('&', at) - at - 6);
                if (name.starts_with("news_")) {
                    names.push_back(std::move(name));
                }
            }
        }
        return names;
    }

    // Only a visible news dialog counts, so one that was closed but still exists gives null.
    NewsDialog* popup() const {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<NewsDialog*>(widget); dialog && dialog->isVisible()) {
                return dialog;
            }
        }
        return nullptr;
    }

    // One TLS server per test records every request it answers.
    test::HttpServer server{test::HttpServer::Transport::Tls};
    json entries = json::array();
};

TEST_F(NewsPresentation, AnEntryPopsUpOnceAtStartAndLeavesItsHint) {
    publish(501, true);
    settings("");
    make_app();
    // The condition closes the popup once; the run ends when it was closed and no popup is visible
    // any more.
    bool closed = false;
    run_app([&] {
        if (NewsDialog* dialog = popup(); dialog && !closed) {
            closed = true;
            dialog->close(); // the modal popup at start
        }
        return closed && !popup();
    });
    EXPECT_EQ(stats()["last_shown_news_popup_id"], 501);
    // The short title's ampersand is doubled in the action text, so Qt shows it literally rather
    // than as a shortcut marker.
    EXPECT_EQ(hint_texts(), (QStringList{"-", "News from the developer", "Short && sweet", "Dismiss"}));
    EXPECT_TRUE(app->news_hint_entries().back()->isVisible()) << "Dismiss, once the popup was seen";
    // Events arrive asynchronously, so the test waits for at least one before looking.
    EXPECT_TRUE(test::wait_until([&] { return events().size() >= 1; }));
    EXPECT_THAT(events(), testing::Contains("news_popup_viewed"));
    app.reset();

    // The next start shows the hint only; Dismiss removes it for good.
    make_app();
    // The second start only has to load the hint; no popup opens, because entry 501 was already
    // shown.
    run_app([&] { return !app->news_hint_entries().empty(); });
    EXPECT_EQ(popup(), nullptr);
    // The last hint entry is Dismiss; triggering it empties the hint and stores the entry's id at
    // once.
    app->news_hint_entries().back()->trigger();
    EXPECT_TRUE(app->news_hint_entries().empty());
    EXPECT_EQ(json::parse(test::app::read_data_file("stats.json"))["last_dismissed_news_tray_hint_id"], 501);
    app.reset();

    make_app();
    bool checked = false;
    // The condition is false on its first call and true on its second, which gives the application
    // one more check before ending.
    run_app([&] {
        const bool done = checked;
        checked = true;
        return done;
    });
    EXPECT_TRUE(app->news_hint_entries().empty());
}

TEST_F(NewsPresentation, WithPopupsOffOnlyTheHintIsShownAndNothingIsRemembered) {
    publish(502, true);
    settings(R"("miscellaneous": {"show_news_popups": false})");
    make_app();
    run_app([&] { return !app->news_hint_entries().empty(); });
    EXPECT_EQ(popup(), nullptr);
    // With popups off no popup id is stored, although the hint is shown.
    EXPECT_TRUE(stats()["last_shown_news_popup_id"].is_null()) << "none";
    EXPECT_FALSE(app->news_hint_entries().back()->isVisible()) << "no Dismiss before the popup was seen";
}

TEST_F(NewsPresentation, AskingWithoutNewsSaysThatThereIsNone) {
    settings("");
    make_app();
    QMessageBox* box = nullptr;
    QString text;
    int turns = 0;
    run_app([&] {
        // Asked again now and then: a request while the start's own check runs does nothing.
        if (box == nullptr && ++turns % 20 == 0) {
            app->show_latest_news_or_empty_hint();
        }
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* candidate = qobject_cast<QMessageBox*>(widget); candidate && candidate->isVisible()) {
                box = candidate;
                text = box->text();
            }
        }
        return box != nullptr; // closed with the other windows when the application ends
    });
    EXPECT_THAT(text.toStdString(), testing::StartsWith("There currently are no news from the developer."));
}

TEST_F(NewsPresentation, TheSettingsWindowShowsTheNewsAndReportsItsOpening) {
    publish(503, false);
    settings(R"("miscellaneous": {"show_news_popups": false})");
    make_app();
    int step = 0;
    // Step 0 waits for the news to load and opens the settings window. Step 1 checks the first
    // tree entry and selects it. The last step waits in short slices until an event has arrived.
    run_app([&] {
        switch (step) {
        case 0:
            if (app->latest_news()) {
                app->ui_create_or_activate_settings_window();
                ++step;
            }
            return false;
        case 1: {
            auto* tree = app->settings_window()->findChild<QTreeView*>();
            // The first tree entry is the News page, its title followed by a bullet.
            EXPECT_EQ(tree->model()->index(0, 0).data().toString(), QString::fromUtf8("News \u2022"));
            tree->setCurrentIndex(tree->model()->index(0, 0));
            ++step;
            return false;
        }
        default:
            return test::wait_until([&] { return !events().empty(); }, std::chrono::milliseconds(10));
        }
    });
    // Selecting the News page is what sends the single event and records entry 503 as read.
    EXPECT_EQ(events(), std::vector<std::string>{"news_settings_opened"});
    EXPECT_EQ(stats()["last_read_news_id_in_settings"], 503);
}

} // namespace
