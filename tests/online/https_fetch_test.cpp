#include <memory>
#include <thread>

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

// Serves /drip, a download that keeps coming: a byte every 20 ms for 10 s. Counts the downloads
// that the client closed.
std::shared_ptr<test::Counter> serve_drip(test::HttpServer& server) {
    auto closed_early = std::make_shared<test::Counter>();
    server.get("/drip", [closed_early](auto&, auto& response) {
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
            [closed_early](bool complete) {
                if (!complete) {
                    closed_early->increment();
                }
            });
    });
    return closed_early;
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

TEST_F(HttpsFetchTest, TheDeadlineAndCancellationEndTheWaitAndTheDownload) {
    // Shared with the handlers, which may still be on their way out when the test body ends.
    auto release = std::make_shared<test::Signal>();
    server.get("/stall", [release](auto&, auto& response) {
        release->wait(10s);
        response.set_content("late", "text/plain");
    });
    const auto closed_early = serve_drip(server);

    for (const std::string path : {"/stall", "/drip"}) {
        options.deadline = 200ms;
        options.cancellation = nullptr;
        EXPECT_EQ(error_of([&] { online::fetch(server.base_url() + path, options); }), "Request timed out")
            << path;

        options.deadline = 60s;
        options.cancellation = std::make_shared<online::Cancellation>();
        std::thread quit([cancellation = options.cancellation, &server = server,
                          requests = server.request_count() + 1] {
            test::wait_until([&] { return server.request_count() == requests; });
            cancellation->cancel();
        });
        EXPECT_EQ(error_of([&] { online::fetch(server.base_url() + path, options); }), "Request cancelled")
            << path;
        quit.join();
    }
    EXPECT_TRUE(closed_early->wait_for(2, 4s)) << "a download went on after its deadline or cancellation";
    release->notify();
}

TEST_F(HttpsFetchTest, NothingGoesOutOnceTheCancellationIsCancelled) {
    // The application quits: requests asked for from now on are not started at all, so no thread
    // of theirs can be at work in the network or TLS libraries while the process ends.
    options.cancellation = std::make_shared<online::Cancellation>();
    options.cancellation->cancel();
    EXPECT_EQ(error_of([&] { online::fetch(server.base_url() + "/x", options); }), "Request cancelled");
    EXPECT_EQ(error_of([&] { online::ui_fetch_body(server.base_url() + "/x", options); }), "Request cancelled");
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
    const auto closed_early = serve_drip(server);
    options.deadline = 200ms;
    // Keeps the waiting thread from waking until the download has been given up at its deadline
    // (the server has seen it closed), so the download's own end is what the caller finds.
    QTimer::singleShot(0, [closed_early] { EXPECT_TRUE(closed_early->wait_for(1)); });
    EXPECT_EQ(error_of([&] { online::ui_fetch_body(server.base_url() + "/drip", options); }),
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
