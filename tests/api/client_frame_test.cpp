/*
 * Drives a JSON client built on the HTTP base class against in-process test servers, checking what
 * each request puts on the wire and how each answer is judged. The servers record every request
 * they receive, so the tests compare targets, headers and bodies after the call returns. Failures
 * are compared as message text collected by a helper. Peers that stall, withhold the handshake or
 * drip bytes run under a watchdog, so a hang fails the test instead of blocking the suite. Later
 * tests cover aborting and resuming, TLS trust, the country a lookup sees, and how long a test
 * gate must live.
 */
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/error.h"
#include "api/music/abstract_api.h"
#include "api/via_http.h"
#include "support/failure.h"
#include "support/http_answers.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/wait.h"

namespace {

using api::HttpLimits;
using api::JsonResponseParser;
using api::music::SearchResult;
using api::music::TrackIdentity;
using testing::HasSubstr;

// Adds nothing to the base class, so every test here sees the base behaviour directly; the
// parser's "application/json" is both the Accept value sent and the content type each answer must
// carry.
class JsonClient final : public api::ViaHttp<JsonResponseParser> {
public:
    explicit JsonClient(const std::string& base_url, HttpLimits limits = {},
                        JsonResponseParser parser = JsonResponseParser("application/json"))
        : ViaHttp(base_url, std::move(parser), limits) {}
};

// Long time-outs and a short deadline: only the deadline ends a test of a misbehaving peer within a
// second.
HttpLimits quick_limits() {
    HttpLimits limits;
    limits.connect_timeout = std::chrono::milliseconds(5000);
    limits.read_timeout = std::chrono::milliseconds(5000);
    limits.write_timeout = std::chrono::milliseconds(5000);
    // Each per-operation time-out is far above the two-second bound the deadline test checks, so
    // meeting that bound shows the deadline fired and not a time-out.
    limits.deadline = std::chrono::milliseconds(300);
    return limits;
}

TEST(ViaHttp, GetSendsDefaultGivenAcceptAndUserAgentHeadersAndTheEncodedQuery) {
    test::HttpServer server;
    server.get("/v1/search", test::answer(200, R"({"ok":true,"ignored":[1,2]})"));
    JsonClient client(server.base_url());
    client.default_headers().emplace("Origin", "https://player.example");
    client.set_user_agent("Corvala/2.3.2 (test)");

    // httplib::Params is a multimap, so the keys come out sorted (extend, limit, term), and each
    // value is percent-encoded: "/" becomes %2F, a space %20, a comma %2C, and "é" its two UTF-8
    // bytes %C3%A9.
    const httplib::Params query = {{"term", "AC/DC - Back in Black, live"}, {"limit", "10"}, {"extend", "é"}};
    // Per-call headers are sent alongside the default ones; the same key given twice is sent as
    // two header lines, not merged.
    const auto answer = client.get(httplib::append_query_params("/v1/search", query),
                                   {{"X-Extra", "1"}, {"X-Repeated", "a"}, {"X-Repeated", "b"}});
    EXPECT_EQ(answer.at("ok"), true);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    const auto& request = requests.front();
    EXPECT_EQ(request.target,
              "/v1/search?extend=%C3%A9&limit=10&term=AC%2FDC%20-%20Back%20in%20Black%2C%20live");
    EXPECT_EQ(request.header("Origin"), "https://player.example");
    EXPECT_EQ(request.header("X-Extra"), "1");
    EXPECT_EQ(request.headers.count("X-Repeated"), 2U);
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("User-Agent"), "Corvala/2.3.2 (test)");
}

TEST(ViaHttp, PostSendsExactlyItsOwnHeadersAndBody) {
    test::HttpServer server;
    server.post("/token", test::answer(200, "{}"));
    JsonClient client(server.base_url());
    client.default_headers().emplace("Origin", "https://player.example");
    client.set_user_agent("Corvala/2.3.2 (test)");

    // A POST is sent without the client's default headers, Accept or user agent, which the checks
    // below confirm.
    client.post("/token", {{"X-Only", "this"}}, "grant_type=client_credentials",
                "application/x-www-form-urlencoded");
    const auto request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, "grant_type=client_credentials");
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.header("X-Only"), "this");
    EXPECT_EQ(request.header("Origin"), "");
    // Checked by inequality rather than absence, so a value the transport adds by itself still
    // passes; only the client's own Accept and user agent must not appear.
    EXPECT_NE(request.header("Accept"), "application/json");
    EXPECT_THAT(request.header("User-Agent"), testing::Not(HasSubstr("Corvala")));
}

TEST(ViaHttp, StatusContentTypeAndBodyChecks) {
    struct Case {
        const char* name;
        test::HttpServer::Handler handler;
        std::string expected; // a fragment of the error; empty: success
    };
    // A content type with a parameter still matches, and any 2xx passes the status check; a 204
    // gets past the status but fails for lacking a content type. A redirect is reported as a bad
    // status instead of being followed.
    const std::vector<Case> cases = {
        {"charset parameter", test::answer(200, "[1]", "application/json; charset=utf-8"), ""},
        {"other 2xx", test::answer(202, "[1]"), ""},
        {"204 passes the status check", test::answer(204, "", ""), "Response does not have a content type"},
        {"3xx is not followed", test::redirect(301, "/elsewhere"),
         "Unexpected status code: Expected a 200 code, got 301"},
        {"401", test::answer(401, R"({"error":"invalid_client"})"),
         "Unexpected status code: Expected a 200 code, got 401"},
        {"404", test::answer(404, "{}"), "Unexpected status code: Expected a 200 code, got 404"},
        {"429", test::answer(429, "{}"), "Unexpected status code: Expected a 200 code, got 429"},
        {"html", test::answer(200, "<html></html>", "text/html"),
         "Unexpected content type: Got text/html, expected application/json"},
        {"no content type", test::answer(200, "", ""), "Response does not have a content type"},
        {"malformed JSON", test::answer(200, R"({"a":)"), "parse error"},
        {"comments are no JSON", test::answer(200, "[1] // note"), "parse error"},
    };
    for (const auto& c : cases) {
        // A fresh server and client per case keeps one case's routes or connection from affecting
        // the next.
        test::HttpServer server;
        server.get("/", c.handler);
        JsonClient client(server.base_url());
        // The result is the thrown message, or "(no exception)" when the call returns normally,
        // which the success branch compares against.
        const auto error = test::failure_of([&] { (void)client.get("/"); });
        if (c.expected.empty()) {
            EXPECT_EQ(error, "(no exception)") << c.name;
        } else {
            EXPECT_THAT(error, HasSubstr(c.expected)) << c.name;
        }
    }
}

TEST(ViaHttp, BodiesAreCappedAfterDecompression) {
    test::HttpServer server;
    // 902 bytes fit under the 1024-byte cap; the large body is 5002 bytes and the compressed one
    // 100002 bytes once decompressed.
    server.get("/small", test::answer(200, "[" + std::string(900, ' ') + "]"));
    server.get("/large", test::answer(200, "[" + std::string(5000, ' ') + "]"));
    // Compresses to a few dozen bytes: only the decompressed size can trip the cap.
    server.get("/compressed", test::answer(200, "[" + std::string(100000, ' ') + "]", "application/json"));
    HttpLimits limits;
    limits.max_body_size = 1024;
    JsonClient client(server.base_url(), limits);
    httplib::Client raw(server.base_url());
    // Fetches the compressed route with decompression off to prove the wire form really is under
    // the cap; otherwise the third check could pass without testing decompression.
    raw.set_decompress(false);
    ASSERT_LT(raw.Get("/compressed", {{"Accept-Encoding", "gzip"}})->body.size(), 1024U)
        << "the peer compresses";

    EXPECT_NO_THROW((void)client.get("/small"));
    EXPECT_EQ(test::failure_of([&] { (void)client.get("/large"); }),
              "Failed to perform request: The response body exceeds 1024 bytes");
    EXPECT_EQ(test::failure_of([&] {
                  (void)client.get("/compressed", {{"Accept-Encoding", "gzip"}});
              }),
              "Failed to perform request: The response body exceeds 1024 bytes");
}

TEST(ViaHttp, AnExchangeEndsAtItsDeadlineWhateverThePeerDoes) {
    test::HttpServer dripping;
    dripping.get("/", test::endless_body());
    test::SilentServer silent;
    // First: completes the connection only well after the deadline, then drips.
    test::SilentServer late(test::SilentServer::Handshake::Withheld);
    late.admit_and_drip(std::chrono::milliseconds(2500));
    // Four ways to stall: a handshake completed only after 2500 ms, an endless dripping body, a
    // peer that accepts and stays silent, and that silent peer reached over https, where the TLS
    // handshake stalls instead.
    for (const auto& base_url :
         {late.base_url(), dripping.base_url(), silent.base_url(), silent.base_url("https")}) {
        test::within_watchdog("a request to " + base_url, [&] {
            JsonClient client(base_url, quick_limits());
            const auto started = std::chrono::steady_clock::now();
            EXPECT_EQ(test::failure_of([&] { (void)client.get("/"); }),
                      "Failed to perform request: No complete response within 300 ms")
                << base_url;
            // Two seconds leaves slack above the 300 ms deadline yet is below both the 2500 ms
            // late admission and the 5000 ms time-outs.
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << base_url;
        });
    }
}

TEST(ViaHttp, AConnectTimeOutAboveFiveSecondsIsCutToFive) {
    test::SilentServer unreachable(test::SilentServer::Handshake::Withheld);
    HttpLimits limits;
    limits.connect_timeout = std::chrono::seconds(60);
    limits.deadline = std::chrono::seconds(60);
    // Connect time-out and deadline are both 60 s, so the attempt ends before the watchdog fires
    // only if the client lowers the connect time-out.
    test::within_watchdog("a connection that is never completed", [&] {
        JsonClient client(unreachable.base_url(), limits);
        EXPECT_THAT(test::failure_of([&] { (void)client.get("/"); }), HasSubstr("Connection"));
    });
}

TEST(ViaHttp, AbortEndsTheRequestInFlightAndRefusesLaterOnesUntilResumed) {
    test::Gate gate;
    test::HttpServer server;
    server.get("/held", gate.hold(test::answer(200, "[]")));
    server.get("/quick", test::answer(200, "[]"));
    JsonClient client(server.base_url());

    test::within_watchdog("an aborted request", [&] {
        auto pending = std::async(std::launch::async,
                                  [&] { return test::failure_of([&] { (void)client.get("/held"); }); });
        // Waits until the held request has reached the server, so the abort hits an exchange in
        // flight and not one still being set up.
        ASSERT_TRUE(gate.wait_arrivals(1));
        client.abort_requests();
        EXPECT_EQ(pending.get(), "Failed to perform request: The request was aborted");
    });
    // Releases the handler still held in the server, which would otherwise keep it from shutting
    // down at the end of the test.
    gate.open();

    const auto before = server.request_count();
    EXPECT_EQ(test::failure_of([&] { (void)client.get("/quick"); }),
              "Failed to perform request: The request was aborted");
    // An unchanged count shows the refusal happens before any connection is made.
    EXPECT_EQ(server.request_count(), before) << "an aborted client sends nothing";
    client.resume_requests();
    EXPECT_NO_THROW((void)client.get("/quick"));
}

TEST(ViaHttp, TlsPeersAreVerifiedAgainstTheTrustedAuthorities) {
    test::TestCertificateAuthority::trust_in_process();
    test::HttpServer server(test::HttpServer::Transport::Tls);
    server.get("/", test::answer(200, R"({"secure":true})"));

    JsonClient client(server.base_url());
    EXPECT_EQ(client.get("/").at("secure"), true);

    {
        // No thread of this test runs a TLS client while the trust is changed.
        const test::TempDir folder;
        ::setenv("SSL_CERT_FILE", folder.write("nothing.pem", "").c_str(), 1);
        JsonClient untrusting(server.base_url());
        EXPECT_THAT(test::failure_of([&] { (void)untrusting.get("/"); }), HasSubstr("SSLServerVerification"));
        ::setenv("SSL_CERT_FILE", test::TestCertificateAuthority::instance().certificate_file().c_str(), 1);
    }
    // A scheme other than http or https is rejected when the client is constructed, before any
    // request.
    EXPECT_THROW(JsonClient("ftp://127.0.0.1:21"), std::invalid_argument);
}

// Records the country of each lookup; a lookup can be held in flight.
class CountryProbe final : public api::music::AbstractApi {
public:
    // Records the country the search was given, signals its entry, and may block until released;
    // it always throws, so every search fails and only the recorded countries matter.
    std::shared_ptr<SearchResult> perform(const TrackIdentity&) override {
        seen.push_back(search_country());
        entered.increment();
        if (hold) {
            release.wait();
        }
        throw api::Error("nothing here");
    }

    std::vector<std::optional<std::string>> seen;
    // A plain flag, changed only while no search is running, so the held thread never reads it
    // during a write.
    bool hold = false;
    test::Counter entered;
    test::Signal release;
};

TEST(AbstractApi, ACountryTakesEffectAtTheNextSearchNeverDuringOne) {
    CountryProbe api;
    const TrackIdentity identity{"Song"};
    api.set_country("US");
    EXPECT_THROW((void)api.search(identity), api::Error);

    api.hold = true;
    auto running =
        std::async(std::launch::async, [&] { EXPECT_THROW((void)api.search(identity), api::Error); });
    // The count reaches 2 only when the second search is inside perform: the first search entered
    // once, the held one makes two.
    ASSERT_TRUE(api.entered.wait_for(2));
    api.set_country("DE");
    EXPECT_EQ(api.country(), "DE") << "the pending value is reported at once";
    // The held search already recorded "US" on entry, so the "DE" set meanwhile first shows up in
    // the search after it.
    api.release.notify();
    running.get();
    api.hold = false;
    EXPECT_THROW((void)api.search(identity), api::Error);

    api.set_country(std::nullopt);
    EXPECT_EQ(api.country(), std::nullopt);
    EXPECT_THROW((void)api.search(identity), api::Error);

    // Traced: "US" from the first search, "US" again from the held one despite the change, "DE"
    // from the next, and no country once it is cleared.
    EXPECT_EQ(api.seen, (std::vector<std::optional<std::string>>{"US", "US", "DE", std::nullopt}));
}

// The tests' gate goes with its test, often before the server whose request it held, and right after
// it has let that request go.
TEST(HttpAnswers, AGateMayGoAsSoonAsItHasOpened) {
    // Twenty rounds make a race between destroying the gate and the handler leaving it more likely
    // to show.
    for (int round = 0; round < 20; ++round) {
        test::within_watchdog("a round", [] {
            test::HttpServer server;
            auto gate = std::make_unique<test::Gate>();
            server.get("/held", gate->hold(test::answer(200, "x")));
            std::thread client([&] { httplib::Client(server.base_url()).Get("/held"); });
            EXPECT_TRUE(gate->wait_arrivals(1));
            gate->open();
            // Destroyed before the client thread is joined, so the gate goes while the released
            // handler may still be returning from it.
            gate.reset();
            client.join();
        });
    }
}

} // namespace
