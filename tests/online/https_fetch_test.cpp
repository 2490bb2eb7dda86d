#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QTimer>

#include <gtest/gtest.h>

#include "online/https_fetch.h"
#include "support/http_server.h"
#include "support/wait.h"
#include "util/safe_thread.h"

namespace {

using namespace std::chrono_literals;
using online::FetchOptions;

std::string error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

using Clock = std::chrono::steady_clock;

// Serves /drip?id=<id>, a download that keeps coming: a byte every 20 ms for 10 s. Keeps, for each
// id, when its request arrived and how its download ended. Shared with the server's handlers, which
// may still be writing when a test body ends.
class Drips {
public:
    static std::shared_ptr<Drips> serve(test::HttpServer& server) {
        auto drips = std::make_shared<Drips>();
        server.get("/drip", [drips](const httplib::Request& request, httplib::Response& response) {
            const std::string id = request.get_param_value("id");
            drips->arrived(id);
            response.set_chunked_content_provider(
                "text/plain",
                [](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= 500) {
                        sink.done();
                        return true;
                    }
                    if (!sink.write(" ", 1)) {
                        return false;
                    }
                    std::this_thread::sleep_for(20ms); // pacing of the peer, not a wait of the test
                    return true;
                },
                [drips, id](bool complete) { drips->ended(id, complete); });
        });
        return drips;
    }

    static std::string path(const std::string& id) { return "/drip?id=" + id; }

    // When the request for `id` reached the server, if it has.
    std::optional<Clock::time_point> arrival(const std::string& id) const {
        std::lock_guard lock(m_mutex);
        const auto download = m_downloads.find(id);
        return download == m_downloads.end() ? std::nullopt : std::optional(download->second.arrived);
    }

    // Waits until every download whose request reached the server has ended. Returns the ids of
    // those that were not closed early: still running at `timeout`, or run to their end.
    std::vector<std::string> not_closed_early(std::chrono::milliseconds timeout = test::default_timeout) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, timeout, [&] {
            return std::ranges::all_of(
                m_downloads, [](const auto& download) { return download.second.complete.has_value(); });
        });
        std::vector<std::string> ids;
        for (const auto& [id, download] : m_downloads) {
            if (download.complete.value_or(true)) {
                ids.push_back(id);
            }
        }
        return ids;
    }

private:
    struct Download {
        Clock::time_point arrived;
        std::optional<bool> complete; // empty while it runs
    };

    void arrived(const std::string& id) {
        std::lock_guard lock(m_mutex);
        m_downloads[id].arrived = Clock::now();
        m_changed.notify_all();
    }

    void ended(const std::string& id, bool complete) {
        std::lock_guard lock(m_mutex);
        m_downloads[id].complete = complete;
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, Download> m_downloads;
};

// Whether every request's worker has ended within the default timeout. Blocks the calling thread:
// unlike test::wait_until it delivers no Qt events meanwhile.
bool workers_end() {
    const auto until = Clock::now() + test::default_timeout;
    while (util::detached_threads_running() != 0) {
        if (Clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Cancels `cancellation` once `arrived` holds (the request it is meant for reached the server), or
// when that has not happened within the default timeout, so that the request under test returns
// either way.
std::thread cancel_when(std::shared_ptr<online::Cancellation> cancellation, std::function<bool()> arrived) {
    return std::thread([cancellation = std::move(cancellation), arrived = std::move(arrived)] {
        EXPECT_TRUE(test::wait_until(arrived)) << "the request to cancel never reached the server";
        cancellation->cancel();
    });
}

class HttpsFetchTest : public ::testing::Test {
protected:
    test::HttpServer server{test::HttpServer::Transport::Tls};
    FetchOptions options;
};

TEST_F(HttpsFetchTest, AnswersAreCheckedForStatusTypeSizeAndRedirects) {
    options.max_body_size = 1000;
    server.get("/json",
               [](auto&, auto& response) { response.set_content("{}", "application/json; charset=utf-8"); });
    server.get("/html", [](auto&, auto& response) { response.set_content("<p>", "text/html"); });
    server.get("/large", [](auto&, auto& response) {
        response.set_content(std::string(1001, 'x'), "application/json");
    });
    server.get("/streamed", [](auto&, auto& response) {
        response.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
            const std::string chunk(600, 'x');
            return sink.write(chunk.data(), chunk.size());
        });
    });
    server.get("/moved", [](auto&, auto& response) { response.set_redirect("/json"); });
    server.get("/relative/moved", [](auto&, auto& response) { response.set_redirect("../json"); });
    server.get("/plain", [this](auto&, auto& response) {
        response.set_redirect("http://127.0.0.1:" + std::to_string(server.port()) + "/json");
    });
    server.get("/loop", [](auto&, auto& response) { response.set_redirect("/loop"); });
    // /chain/<n> is <n> redirects away from its answer.
    server.get("/chain/[0-9]", [](const httplib::Request& request, auto& response) {
        const int left = request.path.back() - '0';
        if (left == 0) {
            response.set_content("{}", "application/json");
        } else {
            response.set_redirect("/chain/" + std::to_string(left - 1));
        }
    });

    struct Case {
        std::string path;
        std::string outcome;
    };
    const Case cases[] = {
        {"/json", "{}"},
        {"/html", "Unexpected content type text/html"},
        {"/missing", "Unexpected status code 404"},
        {"/large", "Response too large"},
        {"/streamed", "Response too large"},
        {"/moved", "{}"},
        {"/relative/moved", "{}"},
        {"/plain", "Refusing to follow a redirect to a non-https address"},
        {"/loop", "Too many redirects"},
        {"/chain/5", "{}"},
        {"/chain/6", "Too many redirects"},
    };
    for (const auto& c : cases) {
        std::string outcome;
        try {
            outcome = online::fetch_body(server.base_url() + c.path, options, "application/json");
        } catch (const std::exception& e) {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, c.outcome) << c.path;
    }
    // The first answer and the five redirects that are followed; the sixth is not.
    server.clear_requests();
    EXPECT_EQ(error_of([&] { online::fetch(server.base_url() + "/loop", options); }), "Too many redirects");
    EXPECT_EQ(server.request_count(), 6u);
}

TEST_F(HttpsFetchTest, OnlyHttpsAddressesAreRequested) {
    for (const std::string url : {"http://127.0.0.1:1/x", "file:///etc/passwd", "https://user@127.0.0.1/",
                                  "https://", "https://127.0.0.1:99999/"}) {
        EXPECT_NE(error_of([&] { online::fetch(url, options); }), "no error") << url;
    }
    EXPECT_EQ(error_of([&] { online::fetch("http://127.0.0.1:1/x", options); }),
              "Refusing a non-https address");
    EXPECT_EQ(online::HttpsUrl::parse("HTTPS://example.org:8443").target, "/");
    EXPECT_EQ(online::resolve_location("https://a.b/x/y?q", "z"), "https://a.b/x/z");
    EXPECT_EQ(online::resolve_location("https://a.b/x/y", "//c.d/e"), "https://c.d/e");
    EXPECT_EQ(online::resolve_location("https://a.b/x/y/z", "../w?a=../b"), "https://a.b/x/w?a=../b");
    EXPECT_EQ(online::resolve_location("https://a.b/x", "../../w/"), "https://a.b/w/");
}

TEST_F(HttpsFetchTest, TheDeadlineAndCancellationEndTheWait) {
    // Shared with the handler, which may still be on its way out when the test body ends.
    auto release = std::make_shared<test::Signal>();
    server.get("/stall", [release](auto&, auto& response) {
        release->wait(10s);
        response.set_content("late", "text/plain");
    });

    options.deadline = 200ms;
    EXPECT_EQ(error_of([&] { online::fetch(server.base_url() + "/stall?case=deadline", options); }),
              "Request timed out");

    options.deadline = 60s;
    options.cancellation = std::make_shared<online::Cancellation>();
    const std::string cancelled = "/stall?case=cancellation";
    std::thread quit = cancel_when(options.cancellation, [&] {
        const auto requests = server.requests();
        return std::ranges::any_of(requests,
                                   [&](const auto& request) { return request.target == cancelled; });
    });
    EXPECT_EQ(error_of([&] { online::fetch(server.base_url() + cancelled, options); }), "Request cancelled");
    quit.join();
    release->notify();
}

TEST_F(HttpsFetchTest, TheDeadlineAndCancellationEndTheDownload) {
    const auto drips = Drips::serve(server);

    // The deadline must come while the download runs. On a slow machine it can pass before the
    // worker has even sent its request, and then no download starts at all: the case is tried
    // again with a longer deadline.
    bool deadline_came_in_flight = false;
    for (auto deadline = 200ms; !deadline_came_in_flight && deadline <= 3200ms; deadline *= 2) {
        const std::string id = "deadline-" + std::to_string(deadline.count());
        options.deadline = deadline;
        // The fetch's own deadline is no earlier than this.
        const auto earliest_deadline = Clock::now() + deadline;
        EXPECT_EQ(error_of([&] { online::fetch(server.base_url() + Drips::path(id), options); }),
                  "Request timed out")
            << id;
        // A request that has not arrived by now arrives, if ever, after the deadline.
        const auto arrival = drips->arrival(id);
        deadline_came_in_flight = arrival && *arrival < earliest_deadline;
    }
    EXPECT_TRUE(deadline_came_in_flight) << "no download was running when a deadline passed";

    options.deadline = 60s;
    options.cancellation = std::make_shared<online::Cancellation>();
    std::thread quit =
        cancel_when(options.cancellation, [&] { return drips->arrival("cancellation").has_value(); });
    EXPECT_EQ(error_of([&] { online::fetch(server.base_url() + Drips::path("cancellation"), options); }),
              "Request cancelled");
    quit.join();

    // Every worker has ended, so no further request will reach the server: each one that did is
    // a download that must have been given up.
    EXPECT_TRUE(workers_end());
    EXPECT_EQ(drips->not_closed_early(), std::vector<std::string>())
        << "a download went on after its deadline or cancellation";
}

TEST_F(HttpsFetchTest, NothingGoesOutOnceTheCancellationIsCancelled) {
    // The application quits: requests asked for from now on are not started at all, so no thread
    // of theirs can be at work in the network or TLS libraries while the process ends.
    options.cancellation = std::make_shared<online::Cancellation>();
    options.cancellation->cancel();
    EXPECT_EQ(error_of([&] { online::fetch(server.base_url() + "/x", options); }), "Request cancelled");
    EXPECT_EQ(error_of([&] { online::ui_fetch_body(server.base_url() + "/x", options); }),
              "Request cancelled");
    EXPECT_EQ(util::detached_threads_running(), 0u);
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(HttpsFetchTest, ARedirectThatArrivesAfterTheCancellationIsNotFollowed) {
    // Shared with the handler, which may still be on its way out when the test body ends.
    auto release = std::make_shared<test::Signal>();
    server.get("/held", [release](auto&, auto& response) {
        release->wait(10s);
        response.set_redirect("/elsewhere");
    });
    server.get("/elsewhere", [](auto&, auto& response) { response.set_content("late", "text/plain"); });
    options.cancellation = std::make_shared<online::Cancellation>();
    std::thread quit([cancellation = options.cancellation, release, &server = server] {
        test::wait_until([&] { return server.request_count() == 1; });
        cancellation->cancel();
        release->notify();
    });
    EXPECT_EQ(error_of([&] { online::fetch(server.base_url() + "/held", options); }), "Request cancelled");
    quit.join();
    // The worker has read the redirect by the time it ends.
    EXPECT_TRUE(test::wait_until([] { return util::detached_threads_running() == 0; }));
    EXPECT_EQ(server.request_count(), 1u) << "the redirect was followed for nobody";
}

TEST_F(HttpsFetchTest, ADeadlineIsReportedAsSuchWhenTheDownloadStopsBeforeTheCallerWakes) {
    Drips::serve(server);
    options.deadline = 200ms;
    // Keeps the waiting thread from waking until the worker has given the download up at its
    // deadline and ended, so the worker's own outcome is what the caller finds.
    QTimer::singleShot(0, [] { EXPECT_TRUE(workers_end()); });
    EXPECT_EQ(error_of([&] { online::ui_fetch_body(server.base_url() + Drips::path("deadline"), options); }),
              "Request timed out");
}

TEST_F(HttpsFetchTest, TheUiFormKeepsEventsFlowingAndHonoursItsDeadline) {
    auto release = std::make_shared<test::Signal>();
    server.get("/slow", [release](auto&, auto& response) {
        release->wait(10s);
        response.set_content("done", "text/plain");
    });
    bool timer_ran = false;
    QTimer::singleShot(0, [&] {
        timer_ran = true;
        release->notify();
    });
    EXPECT_EQ(online::ui_fetch_body(server.base_url() + "/slow", options, "text/plain"), "done");
    EXPECT_TRUE(timer_ran);

    auto never = std::make_shared<test::Signal>();
    server.get("/never", [never](auto&, auto& response) {
        never->wait(10s);
        response.status = 204;
    });
    options.deadline = 200ms;
    EXPECT_EQ(error_of([&] { online::ui_fetch_body(server.base_url() + "/never", options); }),
              "Request timed out");
    never->notify();
}

TEST_F(HttpsFetchTest, Tls12OnlyStillReachesTheServerAndHeadersAreSent) {
    options.tls12_only = true;
    options.headers = {{"Accept", "application/json"}};
    server.get("/x", [](auto&, auto& response) { response.set_content("ok", "text/plain"); });
    EXPECT_EQ(online::fetch_body(server.base_url() + "/x", options), "ok");
    EXPECT_EQ(server.requests().at(0).header("Accept"), "application/json");
}

} // namespace
