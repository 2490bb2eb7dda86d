/*
 * Checks the OAuth2 client-credentials token source against a local HTTP server. TokenEndpoint
 * registers a POST handler that answers 401 when the Basic credentials, the form content type or
 * the body differ. Otherwise it returns the configured JSON with a numbered access_token.
 * TestClock gives the source a clock that a test moves forward by writing offset_ms. Each test
 * builds an endpoint, points an OAuth2Api at it and uses the server's request count to see how
 * many refreshes took place.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/error.h"
#include "api/oauth2/oauth2_api.h"
#include "support/failure.h"
#include "support/http_answers.h"
#include "support/http_server.h"
#include "support/wait.h"
#include "util/encoding.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

// The endpoint's check and every OAuth2Api here use this pair, so the Basic header matches only
// when the source sends exactly these values; one test passes another secret to get the 401.
constexpr const char* client_id = "client-id";
constexpr const char* client_secret = "client-secret";

// A token endpoint that checks the client's credentials and the grant as a real one does, and answers
// with `token` (as many times as asked; each answer carries a fresh token text).
class TokenEndpoint {
    // Declared first: the server's handler uses them until the server is gone.
    nlohmann::json m_token;
    // The pre-increment numbers answers from 1, so the first token is "token-1" and the next
    // "token-2", which lets a test tell a cached token from a fresh one.
    std::atomic<int> m_issued{0};

public:
    // The gate is opened straight after the route is registered, so requests to this path pass
    // through at once.
    explicit TokenEndpoint(nlohmann::json answer) : m_token(std::move(answer)) {
        server.post("/v1/oauth2/token",
                    gate.hold([this](const httplib::Request& request, httplib::Response& response) {
                        const auto expected =
                            "Basic " + util::base64_encode(std::string(client_id) + ":" + client_secret);
                        // Any mismatch gets a 401 with invalid_client; the source reports this as
                        // an unexpected status code and does not echo the body.
                        if (request.get_header_value("Authorization") != expected ||
                            request.get_header_value("Content-Type") != "application/x-www-form-urlencoded" ||
                            request.body != "grant_type=client_credentials") {
                            response.status = 401;
                            response.set_content(R"({"error":"invalid_client"})", "application/json");
                            return;
                        }
                        // Copied per request, so the stored answer keeps no access_token and each
                        // answer carries only its own.
                        auto token = m_token;
                        token["access_token"] = "token-" + std::to_string(++m_issued);
                        response.set_content(token.dump(), "application/json;charset=UTF-8");
                    }));
        gate.open();
    }

    std::string base_url() const { return server.base_url(); }

    // Declared before server, so the server is destroyed first and stops calling the gate-wrapped
    // handler before the gate goes away.
    test::Gate gate;
    test::HttpServer server;
};

// A system clock that the test moves.
struct TestClock {
    // Fixed at construction; now() returns start plus offset_ms, so time moves only when a test
    // writes offset_ms.
    std::chrono::system_clock::time_point start = std::chrono::system_clock::now();
    std::atomic<std::int64_t> offset_ms{0};

    api::oauth2::OAuth2Api::Now now() {
        // Captures this, so the TestClock must outlive the OAuth2Api it is given to.
        return [this] { return start + std::chrono::milliseconds(offset_ms.load()); };
    }
};

TEST(OAuth2Api, ATokenIsReusedUntilLessThanTheMinimumValidityRemains) {
    TokenEndpoint endpoint({{"token_type", "Bearer"}, {"expires_in", 3600}, {"scope", "ignored"}});
    TestClock clock;
    api::oauth2::OAuth2Api source(endpoint.base_url(), "/v1/oauth2/token", client_id, client_secret, {},
                                  clock.now());

    // The first call fetches a token that lives 3600 s, while the caller asks for at least 180 s
    // left.
    EXPECT_EQ(source.get_access_token(180s), "token-1");
    // After 3419.999 s, 180.001 s remain, which is just over the minimum, so the cached token-1
    // comes back without a request.
    clock.offset_ms = (3600 - 180) * 1000 - 1;
    EXPECT_EQ(source.get_access_token(180s), "token-1");
    EXPECT_EQ(endpoint.server.request_count(), 1U);
    // After exactly 3420 s only 180 s remain, and a refresh is expected, so a remaining time equal
    // to the minimum already counts as too little.
    clock.offset_ms = (3600 - 180) * 1000;
    EXPECT_EQ(source.get_access_token(180s), "token-2");
    EXPECT_EQ(endpoint.server.request_count(), 2U);

    const auto request = endpoint.server.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Accept"), "*/*") << "the token request has no Accept of its own";
}

TEST(OAuth2Api, RefreshFailuresNameTheirCause) {
    struct Case {
        const char* name;
        nlohmann::json token;
        std::string expected;
    };
    // 120 s is below the 180 s minimum, and 180.9 is truncated to 180, which fails in the same
    // way. token_type is compared case-sensitively. A missing field surfaces as an nlohmann::json
    // type_error text after the prefix.
    const std::vector<Case> cases = {
        {"expires too soon",
         {{"token_type", "Bearer"}, {"expires_in", 120}},
         "Failed to get access token: The fresh access token expires too quickly"},
        {"fractional lifetime truncated",
         {{"token_type", "Bearer"}, {"expires_in", 180.9}},
         "Failed to get access token: The fresh access token expires too quickly"},
        {"lower-case type",
         {{"token_type", "bearer"}, {"expires_in", 3600}},
         "Failed to get access token: Unexpected token type of refreshed access token: Expected Bearer, got "
         "bearer"},
        {"no lifetime", {{"token_type", "Bearer"}}, "Failed to get access token: [json.exception.type_error"},
        {"no type", {{"expires_in", 3600}}, "Failed to get access token: [json.exception.type_error"},
    };
    // A fresh endpoint and source for each case keep the request counts apart.
    for (const auto& c : cases) {
        TokenEndpoint endpoint(c.token);
        api::oauth2::OAuth2Api source(endpoint.base_url(), "/v1/oauth2/token", client_id, client_secret);
        EXPECT_THAT(test::failure_of<api::Error>([&] { (void)source.get_access_token(180s); }),
                    HasSubstr(c.expected))
            << c.name;
        // The second call fails in the same way and asks the server again, so a rejected answer is
        // never cached.
        EXPECT_THAT(test::failure_of<api::Error>([&] { (void)source.get_access_token(180s); }),
                    HasSubstr(c.expected))
            << c.name;
        EXPECT_EQ(endpoint.server.request_count(), 2U) << c.name << ": every call asks again";
    }
}

// The messages are compared whole, so neither the wrong secret nor any token text may appear in
// them.
TEST(OAuth2Api, WrongCredentialsAndBrokenAnswersFailWithoutQuotingThem) {
    TokenEndpoint endpoint({{"token_type", "Bearer"}, {"expires_in", 3600}});
    api::oauth2::OAuth2Api wrong(endpoint.base_url(), "/v1/oauth2/token", client_id, "wrong-secret");
    EXPECT_EQ(test::failure_of<api::Error>([&] { (void)wrong.get_access_token(180s); }),
              "Failed to get access token: Unexpected status code: Expected a 200 code, got 401");

    test::HttpServer broken;
    // The body breaks off inside a string, so it is invalid JSON; the error must not repeat the
    // token text.
    broken.post("/token", test::answer(200, R"({"access_token":"secret-token-text)"));
    api::oauth2::OAuth2Api source(broken.base_url(), "/token", client_id, client_secret);
    EXPECT_EQ(test::failure_of<api::Error>([&] { (void)source.get_access_token(180s); }),
              "Failed to get access token: The answer is not valid JSON");
}

TEST(OAuth2Api, ConcurrentCallersShareOneRefresh) {
    TokenEndpoint endpoint({{"token_type", "Bearer"}, {"expires_in", 3600}});
    test::Gate held;
    // held starts closed, so the first refresh stays inside this handler until held.open().
    endpoint.server.post("/held", held.hold([&](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"token_type":"Bearer","expires_in":3600,"access_token":"shared"})",
                             "application/json");
    }));
    api::oauth2::OAuth2Api source(endpoint.base_url(), "/held", client_id, client_secret);

    test::within_watchdog("two callers of one token source", [&] {
        auto first = std::async(std::launch::async, [&] { return source.get_access_token(180s); });
        // Waits until the first request has reached the handler before starting the second caller,
        // so the second is sure to find a refresh under way.
        ASSERT_TRUE(held.wait_arrivals(1));
        auto second = std::async(std::launch::async, [&] { return source.get_access_token(180s); });
        // No second arrival within 200 ms shows that the second caller waits for the first instead
        // of sending its own request.
        EXPECT_FALSE(held.wait_arrivals(2, 200ms)) << "the second caller must wait for the first";
        held.open();
        EXPECT_EQ(first.get(), "shared");
        EXPECT_EQ(second.get(), "shared");
    });
    held.open();
    // One request in all: both callers got "shared" from the single refresh.
    EXPECT_EQ(endpoint.server.request_count(), 1U);
}

} // namespace
