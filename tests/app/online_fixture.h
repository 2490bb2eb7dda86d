#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <QString>

#include "app_fixture.h"
#include "support/http_server.h"
#include "ui/url_catcher.h"

class QAction;
class QMenu;

namespace test::app {

// The application with its online services pointed at one recording TLS server on loopback that
// serves the news feed and its banner, the latest release, the changelog and the analytics images.
// Windows that open are remembered by title ("news" for the news popup), so that a test can ask
// afterwards which ones it saw; caught links are in `urls`.
class OnlineServicesTest : public ApplicationTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the application and the steps one after the other inside its event loop: a step acts once
    // the one before is done, and the loop ends with `exit_code` after the last. While an action spins
    // the event loop (a download, a modal window), the following steps go on. A step not done within
    // 10 s fails the test.
    struct Step {
        std::string what;
        std::function<void()> act;
        std::function<bool()> done;
    };
    int run_steps(std::vector<Step> steps, int exit_code = 0);

    // Answers of the server; change them at any time.
    void serve_news(std::int32_t id, bool popup = true);
    void serve_latest_release(const std::string& tag);

    // Documents of a start after a first one: the version used before and when it was installed.
    void write_stats(const std::string& last_used_version, const std::string& install_time,
                     const std::string& more = "");

    // What the server received.
    std::size_t requests_to(const std::string& path) const;
    // The names of the analytics events, in arrival order, and the payload of the first of a name.
    std::vector<std::string> analytics_events() const;
    nlohmann::json analytics_metadata(const std::string& event) const;
    std::size_t page_views() const { return requests_to("/noscript.gif"); }

    // Records the visible dialogs; closes a news popup once it has been seen when `close_news`.
    void look_at_windows(bool close_news = true);
    bool seen(const QString& title) const { return m_seen.contains(title); }
    const std::set<QString>& seen_windows() const { return m_seen; }
    // The visible dialog of that title (window title), or null; the visible news popup, or null.
    static QWidget* visible_window(const QString& title);
    static QWidget* news_popup();

    // The tray menu's entries by text, the Help submenu's too.
    QAction* tray_entry(const QString& text) const;
    QAction* help_entry(const QString& text) const;
    QStringList tray_texts() const;

    const Application::Stats& stats() const { return app->stats_manager()->value(); }

    test::HttpServer server{test::HttpServer::Transport::Tls};
    test::UrlCatcher urls;

private:
    mutable std::mutex m_mutex; // guards the answers
    std::string m_feed;
    std::string m_release = R"({"tag_name": "v2.3.2"})";
    std::string m_banner;
    std::set<QString> m_seen;
};

// The changelog the server hands out: 2.4.0 down to 2.3.0, the notes of 2.3.2 with an introduction.
extern const char* const changelog_document;

} // namespace test::app
