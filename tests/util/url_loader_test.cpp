/*
 * Tests for three helpers. run_ui_background runs a function on another thread while the calling
 * thread keeps processing Qt events, returns its result, and rethrows failures as
 * std::runtime_error. ui_load_data_from_url GETs a URL, returns the body, and rejects statuses
 * other than 200 or a content type that differs from the one expected. split_url splits a URL into
 * origin and path. The loader cases run against a local test::HttpServer whose routes are set up
 * in SetUp; failure_of turns a thrown runtime_error into its message text.
 */
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <httplib.h>

#include <QTimer>

#include <gtest/gtest.h>

#include "support/http_server.h"
#include "support/wait.h"
#include "util/qt/lambda_task.h"
#include "util/url_loader.h"

namespace {

// Other exception types are not caught and propagate to the test. A call that does not throw
// yields "no failure", which never matches an expected message.
std::string failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no failure";
}

TEST(RunUiBackground, KeepsTheCallingThreadsEventsFlowing) {
    test::Signal timer_fired;
    // The timer can only fire while the calling thread processes events during the wait.
    QTimer::singleShot(0, [&] { timer_fired.notify(); });
    // The background function blocks until the timer fires, and the timer needs the calling
    // thread's events, so true shows both run at once.
    const bool result = util::qt::run_ui_background([&] { return timer_fired.wait(); });
    EXPECT_TRUE(result);
}

TEST(RunUiBackground, ReturnsEvenWhenTheTaskEndsBeforeTheLoopRuns) {
    // Two hundred trivial tasks make it likely that some finish before the event loop starts; each
    // call must still return its own value.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(util::qt::run_ui_background([i] { return i; }), i);
    }
}

TEST(RunUiBackground, FailureComesBackAsRuntimeErrorAndFreesTheTask) {
    // Moving the only strong reference into the lambda means watch expires once the task and its
    // function are destroyed. wait_until allows that to happen shortly after the call returns.
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> watch = sentinel;
    EXPECT_EQ(failure_of([&] {
                  util::qt::run_ui_background([held = std::move(sentinel)]() -> std::string {
                      // std::invalid_argument is not a runtime_error, yet the caller receives one
                      // with the same text.
                      throw std::invalid_argument("bad input " + std::to_string(*held));
                  });
              }),
              "bad input 0");
    EXPECT_TRUE(test::wait_until([&] { return watch.expired(); }))
        << "the task and its function were not freed";

    // A non-standard thrown value is reported with a fixed message.
    EXPECT_EQ(failure_of([] { util::qt::run_ui_background([]() -> int { throw 5; }); }), "Unknown exception");
}

class UrlLoader : public ::testing::Test {
protected:
    void SetUp() override {
        // Each route replies with a fixed status and body; the Content-Type header is set only
        // when a type is given.
        const auto reply = [](int status, std::string body, std::optional<std::string> type) {
            return [=](const httplib::Request&, httplib::Response& response) {
                response.status = status;
                response.body = body;
                if (type) {
                    response.set_header("Content-Type", *type);
                }
            };
        };
        server.get("/", reply(200, "root", "text/html"));
        server.get("/text", reply(200, "hello", "text/plain"));
        server.get("/json", reply(200, "{}", "application/json; charset=utf-8"));
        server.get("/png", reply(200, "PNG", "image/png"));
        // The server adds a content type to every non-empty body.
        server.get("/untyped", reply(200, "", std::nullopt));
        server.get("/empty", reply(200, "", "text/plain"));
        server.get("/created", reply(201, "made", "text/plain"));
        server.get("/nothing", reply(204, "", std::nullopt));
        server.get("/moved", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/text");
        });
    }

    test::HttpServer server;
};

TEST_F(UrlLoader, AnswersAndTheirChecks) {
    // A missing expected type skips the check. "application/json" accepts "application/json;
    // charset=utf-8", so parameters after ';' are ignored, while "Application/JSON" fails, so the
    // comparison is case-sensitive. An expected type with no header gives "Missing content type".
    // Statuses 201, 204 and 404 all fail, so only 200 is accepted. "/moved" is followed to "/text"
    // by default.
    const struct {
        const char* path;
        std::optional<std::string> content_type;
        std::string body;    // expected body, when no failure
        std::string failure; // expected failure text, or empty
    } cases[] = {
        {"/text", std::nullopt, "hello", ""},
        {"/json", "application/json", "{}", ""},
        {"/json", "Application/JSON", "", "Unexpected content type application/json; charset=utf-8"},
        {"/png", "image/vnd.microsoft.icon", "", "Unexpected content type image/png"},
        {"/untyped", std::nullopt, "", ""},
        {"/untyped", "text/plain", "", "Missing content type"},
        {"/empty", "text/plain", "", ""},
        {"/created", std::nullopt, "", "Unexpected status code 201"},
        {"/nothing", std::nullopt, "", "Unexpected status code 204"},
        {"/absent", std::nullopt, "", "Unexpected status code 404"},
        {"/moved", "text/plain", "hello", ""},
    };
    for (const auto& c : cases) {
        const std::string url = server.base_url() + c.path;
        if (c.failure.empty()) {
            EXPECT_EQ(ui_load_data_from_url(url, c.content_type), c.body) << c.path;
        } else {
            EXPECT_EQ(failure_of([&] { ui_load_data_from_url(url, c.content_type); }), c.failure) << c.path;
        }
    }
}

TEST_F(UrlLoader, BareOriginAsksForTheRoot) {
    // An origin with no path is requested as "/".
    EXPECT_EQ(ui_load_data_from_url(server.base_url()), "root");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/");
}

TEST_F(UrlLoader, CallerConfiguredClient) {
    httplib::Client client(server.base_url());
    // With redirects off, the 302 from "/moved" reaches the status check and fails.
    client.set_follow_location(false);
    EXPECT_EQ(ui_load_data_from_url(client, "/text", "text/plain"), "hello");
    EXPECT_EQ(failure_of([&] { ui_load_data_from_url(client, "/moved"); }), "Unexpected status code 302");
}

TEST(UrlLoaderFailure, UnreachableServerGivesTheClientsErrorText) {
    std::string url;
    {
        // The server is gone when the scope ends, so the request fails to connect, and the
        // client's error name becomes the message.
        test::HttpServer closed;
        url = closed.base_url() + "/text";
    }
    EXPECT_EQ(failure_of([&] { ui_load_data_from_url(url); }), "Connection");
}

TEST(SplitUrl, OriginAndPath) {
    // The origin ends at the first '/' after any leading "//", and the query stays in the path.
    // With no such '/', the path is empty; without a scheme, the split is at the first '/' after
    // the host.
    const struct {
        const char* url;
        const char* origin;
        const char* path;
    } cases[] = {
        {"https://example.org/a/b?c=d", "https://example.org", "/a/b?c=d"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080", "/"},
        {"https://example.org", "https://example.org", ""},
        {"example.org/x//y", "example.org", "/x//y"},
        {"//example.org/x", "//example.org", "/x"},
    };
    for (const auto& c : cases) {
        const auto [origin, path] = split_url(c.url);
        EXPECT_EQ(origin, c.origin) << c.url;
        EXPECT_EQ(path, c.path) << c.url;
    }
}

} // namespace
