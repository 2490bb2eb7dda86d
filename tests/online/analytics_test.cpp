/*
 * Tests the analytics sender. It checks the request target built from options, event, metadata and
 * timezone, compact metadata serialisation, and that a local TLS server receives those targets
 * with the expected User-Agent. Further tests cover do-not-track suppression and detection, the
 * fetch deadline, and that cancellation stops new reports. options_for points the options at the
 * test server with a fixed medium.
 */
#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "online/analytics.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "util/safe_thread.h"

namespace {

using online::AnalyticsOptions;

AnalyticsOptions options_for(const test::HttpServer& server) {
    AnalyticsOptions options;
    options.base_url = server.base_url();
    options.medium = "mac-x86_64";
    return options;
}

// Each case lists the keys only up to "&type=". The shared tail, with {type} filled in, is
// appended to it, so every target ends with the same sorted keys.
TEST(AnalyticsTest, RequestTargetsListTheirKeysInOrderAndEncodeValuesByteByByte) {
    AnalyticsOptions options;
    options.medium = "mac-x86_64";
    const std::string common = "&type={type}&unique=true&utm_campaign=version-2.3.2&utm_medium=mac-x86_64"
                               "&utm_source=desktop-application";
    struct Case {
        std::optional<std::string> event;
        std::optional<std::string> metadata;
        std::optional<std::string> timezone;
        std::string target;
    };
    // The metadata is encoded byte by byte: each byte of a non-ASCII character becomes a percent
    // escape, space becomes %20 and "&" becomes %26, while ( ) ! * ~ ' stay as they are. An empty
    // timezone adds no timezone key.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt,
         "/noscript.gif?hostname=corvala.app&path=%2F&type=pageview"},
        {"news_error", std::nullopt, "Europe/Berlin",
         "/simple.gif?event=news_error&hostname=corvala.app&timezone=Europe%2FBerlin&type=event"},
        {"metadata", R"({"a":"Grüße & (ok)!*~'"})", "",
         "/simple.gif?event=metadata&hostname=corvala.app&metadata=%7B%22a%22%3A%22Gr%C3%BC%C3%9Fe%20%26%20("
         "ok)!*~'%22%7D"
         "&type=event"},
    };
    for (const auto& c : cases) {
        std::string expected = c.target;
        const std::string type = c.event ? "event" : "pageview";
        // 6 is the length of "{type}".
        expected = expected.substr(0, expected.find("&type=")) +
                   std::string(common).replace(common.find("{type}"), 6, type);
        EXPECT_EQ(online::analytics_target(options, c.event, c.metadata, c.timezone), expected);
    }
}

TEST(AnalyticsTest, MetadataIsCompactSortedAndPlainUtf8) {
    // Keys are sorted bytewise, so "B" comes before "a". There is no whitespace, and non-ASCII
    // text stays raw.
    EXPECT_EQ(online::serialize_metadata({{"b", 1}, {"a", "ü"}, {"B", {{"y", true}, {"x", nullptr}}}}),
              "{\"B\":{\"x\":null,\"y\":true},\"a\":\"ü\",\"b\":1}");
    // An invalid byte is replaced by the UTF-8 replacement character.
    EXPECT_EQ(online::serialize_metadata({{"bad", std::string("\xff")}}), "{\"bad\":\"\xef\xbf\xbd\"}");
}

TEST(AnalyticsTest, TheServerReceivesTheRequestAsBuiltWithTheUserAgent) {
    test::HttpServer server(test::HttpServer::Transport::Tls);
    auto options = options_for(server);
    // The timezone callback supplies the timezone parameter of each request.
    options.timezone = [] { return std::optional<std::string>("America/New_York"); };
    online::AnalyticsSender sender(options, false);

    // send blocks until it is done, while send_detached runs on its own thread, so the test waits
    // for both requests.
    sender.send(std::nullopt, std::nullopt);
    sender.send_detached("news_popup_opened", R"({"news_id":3})");
    ASSERT_TRUE(test::wait_until([&] { return server.request_count() == 2; }));

    const auto requests = server.requests();
    EXPECT_EQ(requests[0].target,
              online::analytics_target(options, std::nullopt, std::nullopt, "America/New_York"));
    EXPECT_EQ(requests[1].target,
              online::analytics_target(options, "news_popup_opened", R"({"news_id":3})", "America/New_York"));
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.header("User-Agent"), "Corvala/2.3.2 (app.corvala.desktop; Corvala)");
    }
}

TEST(AnalyticsTest, DoNotTrackSendsNothingAndSaysSoEachTime) {
    test::HttpServer server(test::HttpServer::Transport::Tls);
    test::LogCapture log;
    online::AnalyticsSender sender(options_for(server), true);
    // Both calls are suppressed, and each writes its own log line.
    sender.send(std::nullopt, std::nullopt);
    sender.send_detached("metadata", "{}");
    // A request still sent would arrive after this one.
    online::AnalyticsSender(options_for(server), false).send("probe", std::nullopt);
    // The probe request is blocking, so any request from the do-not-track sender would already be
    // counted.
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].params.find("event")->second, "probe");
    EXPECT_EQ(log.count("INFO Not sending analytics event: .corvala-dnt file exists in home directory"), 2);
}

// Detection goes by name alone: a regular file, a directory and even a dangling symlink all count.
TEST(AnalyticsTest, AnyEntryNamedLikeTheDoNotTrackFileCounts) {
    test::TempDir home;
    EXPECT_FALSE(online::dnt_file_exists(home.path()));
    home.write(".corvala-dnt", "");
    EXPECT_TRUE(online::dnt_file_exists(home.path()));

    test::TempDir folder_home;
    std::filesystem::create_directory(folder_home / ".corvala-dnt");
    EXPECT_TRUE(online::dnt_file_exists(folder_home.path()));

    test::TempDir link_home;
    std::filesystem::create_symlink(link_home / "nowhere", link_home / ".corvala-dnt");
    EXPECT_TRUE(online::dnt_file_exists(link_home.path()));
}

TEST(AnalyticsTest, AnUnreachableEndpointCostsTheSenderNoMoreThanItsDeadline) {
    // A server that accepts but never answers.
    test::HttpServer server(test::HttpServer::Transport::Tls);
    auto release = std::make_shared<test::Signal>();
    // Every handler blocks until release, so the request never gets an answer.
    server.get(".*", [release](auto&, auto&) { release->wait(); });
    auto options = options_for(server);
    options.fetch.deadline = std::chrono::milliseconds(200);
    const auto start = std::chrono::steady_clock::now();
    online::AnalyticsSender(options, false).send("metadata", std::nullopt);
    // With a 200 ms deadline, send must return long before 5 s. The release afterwards lets the
    // server's handler thread finish.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    release->notify();
}

TEST(AnalyticsTest, OnceItsCancellationIsCancelledNoReportIsStarted) {
    test::HttpServer server(test::HttpServer::Transport::Tls);
    auto options = options_for(server);
    const auto cancellation = std::make_shared<online::Cancellation>();
    options.fetch.cancellation = cancellation;
    auto lookups = std::make_shared<std::atomic<int>>(0);
    // Looked up on the sending thread before the request starts: the first report's thread is
    // held there until the application has quit.
    options.timezone = [lookups, cancellation] {
        ++*lookups;
        test::wait_until([&] { return cancellation->cancelled(); });
        return std::optional<std::string>();
    };
    const online::AnalyticsSender sender(options, false);

    // Asked for just before the application quits (a popup closed, then Quit): it still goes out.
    sender.send_detached("before", "{}");
    ASSERT_TRUE(test::wait_until([&] { return lookups->load() == 1; }));
    // Cancelling frees the held lookup. The report started before it still reaches the server, and
    // its detached thread then ends.
    options.fetch.cancellation->cancel();
    ASSERT_TRUE(test::wait_until([&] { return server.request_count() == 1; }));
    ASSERT_TRUE(test::wait_until([] { return util::detached_threads_running() == 0; }));

    // After cancellation, no thread is started, the blocking send sends nothing, and the timezone
    // callback is not called again.
    sender.send_detached("after", "{}");
    EXPECT_EQ(util::detached_threads_running(), 0u) << "a thread was started for nothing";
    sender.send("after", std::nullopt);
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_EQ(lookups->load(), 1) << "nothing is prepared for a report that does not go out";
}

} // namespace
