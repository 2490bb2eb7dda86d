/*
 * Tests reading release versions from tag text and asking a local TLS server for the latest
 * release. Parsing reads three numbers starting at the first digit and drops the text around them.
 * A version is offered only when it is newer than the running one, and each failed request or
 * parse logs one error and yields nullopt. A server that has gone away yields nullopt with a
 * logged failure, and a check cancelled beforehand yields nullopt with no error and no request.
 */
#include "online/update_check.h"

#include <gtest/gtest.h>

#include "support/http_server.h"
#include "support/log_capture.h"

namespace {

using online::parse_release_version;

TEST(UpdateCheckTest, ReleaseVersionsAreReadFromTheirFirstDigit) {
    struct Case {
        std::string text;
        std::string parsed; // or the error
    };
    // Text before the first digit and after the third number is dropped. "2.4." gets a zero last
    // part, while "2.4" is rejected, and so is a number too large to read.
    const Case cases[] = {
        {"2.3.2", "2.3.2"},         {"v2.4.1", "2.4.1"},    {"release-2.4.1", "2.4.1"},
        {"2.4.1-rc.1", "2.4.1"},    {"2.4.", "2.4.0"},      {"10.0.7 final", "10.0.7"},
        {"2.4", "invalid semver format"}, {"v", "invalid semver format"}, {"", "invalid semver format"},
        {"2-4-1", "invalid semver format"}, {"99999999999.1.1", "invalid semver format"},
    };
    for (const auto& c : cases) {
        std::string outcome;
        try {
            // Formatting the parsed version back turns success and the exception message into one
            // string to compare.
            outcome = online::format_release_version(parse_release_version(c.text, true));
        } catch (const std::exception& e) {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, c.parsed) << c.text;
    }
    // With the second argument false, the "v"-prefixed text that parsed above makes parsing throw.
    EXPECT_THROW(parse_release_version("v2.4.1", false), std::exception);
}

TEST(UpdateCheckTest, OnlyANewerLatestReleaseIsOfferedAndEveryFailureIsLoggedAsNone) {
    test::HttpServer server(test::HttpServer::Transport::Tls);
    online::UpdateCheckOptions options;
    options.api_base_url = server.base_url();
    std::string answer;
    int status = 200;
    // The handler reads answer and status by reference, so each case sets them before its request.
    server.get("/repos/corvala/corvala/releases/latest", [&](auto&, auto& response) {
        response.status = status;
        response.set_content(answer, "application/json");
    });
    struct Case {
        std::string body;
        int status;
        std::optional<std::string> update;
        bool failed;
    };
    // Going by these cases, the running version is 2.3.2. An equal or older tag gives nothing, and
    // a newer one gives its three numbers without prefix or pre-release suffix. A 404, a two-part
    // version, non-JSON text and a JSON array each count as failures.
    const Case cases[] = {
        {R"({"tag_name":"v2.3.2"})", 200, std::nullopt, false},
        {R"({"tag_name":"2.3.1"})", 200, std::nullopt, false},
        {R"({"tag_name":"2.3.3"})", 200, "2.3.3", false},
        {R"({"tag_name":"v2.4.0-beta"})", 200, "2.4.0", false},
        {R"({"tag_name":"3.0.0"})", 200, "3.0.0", false},
        {R"({"message":"Not Found"})", 404, std::nullopt, true},
        {R"({"tag_name":"2.4"})", 200, std::nullopt, true},
        {"<html>", 200, std::nullopt, true},
        {R"(["2.4.0"])", 200, std::nullopt, true},
    };
    for (const auto& c : cases) {
        answer = c.body;
        status = c.status;
        test::LogCapture log;
        EXPECT_EQ(online::check_for_updates(options), c.update) << c.body;
        // Exactly one error line for each failing case and none for the others.
        EXPECT_EQ(log.count("ERROR Failed to retrieve update information: "), c.failed ? 1 : 0) << c.body;
    }
    // The last request asked for JSON in its Accept header.
    EXPECT_EQ(server.requests().back().header("Accept"), "application/json");
}

TEST(UpdateCheckTest, NoServerMeansNoUpdateWithinTheConnectTimeout) {
    online::UpdateCheckOptions options;
    {
        // The server is destroyed at the end of this scope, leaving a base URL where nothing
        // listens.
        test::HttpServer gone(test::HttpServer::Transport::Tls);
        options.api_base_url = gone.base_url();
    }
    test::LogCapture log;
    EXPECT_EQ(online::check_for_updates(options), std::nullopt);
    EXPECT_TRUE(log.contains("Failed to retrieve update information: "));
}

TEST(UpdateCheckTest, ACancelledCheckIsNoFailure) {
    test::HttpServer server(test::HttpServer::Transport::Tls);
    online::UpdateCheckOptions options;
    options.api_base_url = server.base_url();
    options.fetch.cancellation = std::make_shared<online::Cancellation>();
    // Cancelled before the check starts: it returns nothing, logs no error and sends no request.
    options.fetch.cancellation->cancel();
    test::LogCapture log;
    EXPECT_EQ(online::check_for_updates(options), std::nullopt);
    EXPECT_FALSE(log.contains("ERROR")) << log.text();
    EXPECT_EQ(server.request_count(), 0u);
}

} // namespace
