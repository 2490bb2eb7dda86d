/*
 * Sets up the application's online services against one local TLS server and gives tests ways to
 * script a run and inspect it afterwards. SetUp points every service endpoint at the server and
 * installs handlers that read the feed, release and banner under a mutex. Because of that lock,
 * serve_news and serve_latest_release may change the answers while the server's threads reply.
 * run_steps drives a test from inside the event loop, and look_at_windows collects the titles of
 * visible dialogs into m_seen. The remaining helpers read the server's recorded requests or look
 * up menu entries by their text.
 */
#include "online_fixture.h"

#include <cstdlib>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QImage>
#include <QMenu>

#include "online/start_notifications.h"
#include "ui/help_menu.h"
#include "ui/news_dialog.h"
#include "ui/tray_menu.h"

namespace test::app {

// Four releases, newest first, each under a "## " heading; only 2.3.2 has a paragraph before its
// list.
const char* const changelog_document = "# Changelog\n"
                                       "\n## 2.4.0\n- Players in the tray sorted by name\n"
                                       "\n## 2.3.2\nThe most polished version yet.\n\n- Covers load faster\n"
                                       "\n## 2.3.1\n- Fewer reconnects to Discord\n"
                                       "\n## 2.3.0\n- First version with news\n";

namespace {

const char* const services[] = {"NEWS", "ANALYTICS", "RELEASES", "CHANGELOG"};

// A 320 by 80 PNG of one colour, encoded in SetUp for the banner route.
std::string png_bytes() {
    QImage image(320, 80, QImage::Format_RGB32);
    image.fill(QColor("#1F8A70"));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Returns the first action whose text matches exactly, including any doubled ampersands, or null
// when none does.
QAction* find_entry(const QMenu* menu, const QString& text) {
    for (auto* action : menu->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

} // namespace

void OnlineServicesTest::SetUp() {
    ApplicationTest::SetUp();
    // Sets CORVALA_ENDPOINT_NEWS, _ANALYTICS, _RELEASES and _CHANGELOG to this server's base URL.
    for (const char* service : services) {
        ::setenv((std::string("CORVALA_ENDPOINT_") + service).c_str(), server.base_url().c_str(), 1);
    }
    // The "What's new?" decision is once per process; every test here starts a process of its own.
    online::process_new_version_step_flag()->store(false);
    m_banner = png_bytes();
    // Starts with an empty news list, since a negative id publishes nothing.
    serve_news(-1);

    // The handlers run on the server's threads, so they read the answers under the same lock the
    // setters take.
    server.get("/v1/static/news.min.json", [this](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(m_mutex);
        response.set_content(m_feed, "application/json; charset=utf-8");
    });
    server.get("/media/banner.png", [this](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(m_mutex);
        response.set_content(m_banner, "image/png");
    });
    server.get("/repos/corvala/corvala/releases/latest",
               [this](const httplib::Request&, httplib::Response& response) {
                   std::lock_guard lock(m_mutex);
                   response.set_content(m_release, "application/json");
               });
    server.get("/corvala/corvala/master/CHANGELOG.md",
               [](const httplib::Request&, httplib::Response& response) {
                   response.set_content(changelog_document, "text/plain; charset=utf-8");
               });
    // One pattern answers both the page-view pixel and the analytics pixel.
    server.get("/(noscript|simple)\\.gif", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("GIF89a", "image/gif");
    });
}

void OnlineServicesTest::TearDown() {
    ApplicationTest::TearDown();
    for (const char* service : services) {
        ::setenv((std::string("CORVALA_ENDPOINT_") + service).c_str(), "https://127.0.0.1:9", 1);
    }
}

// run_app calls this check repeatedly; `index` is the current step and `acted` says whether its
// action has been queued. Take a step with act and done followed by one with neither. The first
// call queues the action and returns false. Later calls return false until done holds. The second
// step is then passed over in the same call, and returning true ends the loop with exit_code.
int OnlineServicesTest::run_steps(std::vector<Step> steps, int exit_code) {
    std::size_t index = 0;
    bool acted = false;
    // Reset when each step acts, so the 10 s limit counts from that step's own action.
    auto started = std::chrono::steady_clock::now();
    return run_app(
        [&]() -> bool {
            // Dialogs are recorded on every call, but news popups are left open here.
            look_at_windows(false);
            while (index < steps.size()) {
                const auto& step = steps[index];
                if (!acted) {
                    acted = true;
                    started = std::chrono::steady_clock::now();
                    if (step.act) {
                        // Outside this check: Qt fires no timer again while its own slot runs, and an
                        // action may spin the event loop (a download, a modal window).
                        QMetaObject::invokeMethod(qApp, step.act, Qt::QueuedConnection);
                        return false;
                    }
                    // A step without an action is judged at once, in the same call.
                    continue;
                }
                if (step.done && !step.done()) {
                    if (std::chrono::steady_clock::now() - started > std::chrono::seconds(10)) {
                        ADD_FAILURE() << "This step did not end: " << step.what;
                        // Jumping past the last step and returning true ends the run at once.
                        index = steps.size();
                        return true;
                    }
                    return false;
                }
                ++index;
                acted = false;
            }
            return true;
        },
        exit_code);
}

// The feed is built outside the lock; only storing the finished text is guarded.
void OnlineServicesTest::serve_news(std::int32_t id, bool popup) {
    nlohmann::json feed = {{"news", nlohmann::json::array()}};
    if (id >= 0) {
        feed["news"].push_back({
            {"id", id},
            {"meta", {{"published", true}, {"popup", popup}}},
            {"shortTitle", {{"en", "Corvala & friends"}}},
            {"title", {{"en", "News number " + std::to_string(id)}}},
            {"content", {{"en", "Covers now load **faster**. [Read more](https://corvala.app/news)"}}},
            {"banner", {{"en", server.base_url() + "/media/banner.png"}}},
            {"buttons",
             {{{"label", {{"en", "Open the site"}}}, {"url", "https://corvala.app"}, {"aside", false}}}},
        });
    }
    std::lock_guard lock(m_mutex);
    m_feed = feed.dump();
}

void OnlineServicesTest::serve_latest_release(const std::string& tag) {
    std::lock_guard lock(m_mutex);
    m_release = nlohmann::json{{"tag_name", tag}}.dump();
}

void OnlineServicesTest::write_stats(const std::string& last_used_version, const std::string& install_time,
                                     const std::string& more) {
    // With ("2.3.1", T, "") this writes {"version": 1, "last_used_version": "2.3.1",
    // "application_install_time": "T"}. `more` must consist of complete JSON members.
    write_data_file("stats.json", R"({"version": 1, "last_used_version": ")" + last_used_version +
                                      R"(", "application_install_time": ")" + install_time + "\"" +
                                      (more.empty() ? "" : ", " + more) + "}");
}

std::size_t OnlineServicesTest::requests_to(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : server.requests()) {
        count += request.path == path ? 1 : 0;
    }
    return count;
}

std::vector<std::string> OnlineServicesTest::analytics_events() const {
    std::vector<std::string> events;
    for (const auto& request : server.requests()) {
        if (request.path == "/simple.gif") {
            const auto event = request.params.find("event");
            // A pixel request without an event parameter still counts, as an empty name, so
            // positions keep the arrival order.
            events.push_back(event == request.params.end() ? std::string() : event->second);
        }
    }
    return events;
}

nlohmann::json OnlineServicesTest::analytics_metadata(const std::string& event) const {
    for (const auto& request : server.requests()) {
        const auto name = request.params.find("event");
        const auto metadata = request.params.find("metadata");
        // Only the first request with that event and a metadata parameter counts, its metadata
        // parsed as JSON. JSON null comes back when none matches.
        if (request.path == "/simple.gif" && name != request.params.end() && name->second == event &&
            metadata != request.params.end()) {
            return nlohmann::json::parse(metadata->second);
        }
    }
    return nullptr;
}

void OnlineServicesTest::look_at_windows(bool close_news) {
    for (auto* widget : QApplication::topLevelWidgets()) {
        // Only visible dialogs count; top-level windows that are not QDialogs are skipped.
        if (!widget->isVisible() || qobject_cast<QDialog*>(widget) == nullptr) {
            continue;
        }
        auto* news = qobject_cast<NewsDialog*>(widget);
        // m_seen is a set, so a window seen again is recorded once, and every news popup shares
        // the name "news".
        m_seen.insert(news != nullptr ? QString("news") : widget->windowTitle());
        if (news != nullptr && close_news) {
            news->close();
        }
    }
}

QWidget* OnlineServicesTest::visible_window(const QString& title) {
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && qobject_cast<QDialog*>(widget) != nullptr &&
            widget->windowTitle() == title) {
            return widget;
        }
    }
    return nullptr;
}

QWidget* OnlineServicesTest::news_popup() {
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && qobject_cast<NewsDialog*>(widget) != nullptr) {
            return widget;
        }
    }
    return nullptr;
}

QAction* OnlineServicesTest::tray_entry(const QString& text) const {
    return find_entry(app->tray_menu()->menu(), text);
}

QAction* OnlineServicesTest::help_entry(const QString& text) const {
    return find_entry(app->help_menu(), text);
}

QStringList OnlineServicesTest::tray_texts() const {
    QStringList texts;
    for (auto* action : app->tray_menu()->menu()->actions()) {
        // Hidden entries are left out, and separators read as "---".
        if (action->isVisible()) {
            texts << (action->isSeparator() ? QString("---") : action->text());
        }
    }
    return texts;
}

} // namespace test::app
