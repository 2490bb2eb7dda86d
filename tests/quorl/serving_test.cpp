/*
 * Checks how the client serves requests from the test server. It covers content streamed in chunks
 * with the right header and sequence numbers, and success reported before or after the last chunk.
 * It also covers closed requests, unregistering mid-send, the per-path cache window, and the limit
 * on requests for unknown paths. A stress run makes parallel HTTP fetches while content is
 * withdrawn, the connection drops and the client is destroyed. GatedSource lets a test hold a
 * serve partway through its body. The QuorlServing fixture builds the client in start() so each
 * test can pass its own options, and counts on_ready calls so restarts show up.
 */
#include <atomic>
#include <thread>

#include <httplib.h>

#include <gmock/gmock.h>

#include "quorl_fixture.h"

namespace {

using namespace test::quorl;
using quorl::Client;

// Content whose stream hands out one byte and then waits at a gate before the rest: a request for
// it stays active until the test opens the gate.
class GatedSource final : public quorl::ContentSource {
public:
    explicit GatedSource(std::string bytes) : m_bytes(std::move(bytes)) {}

    // Each call replaces both the buffer and the stream, so every stream starts at the first byte.
    // The previous stream is destroyed, so a reference to it must not be used after the next call.
    std::istream& stream() override {
        m_buffer = std::make_unique<Buffer>(*this);
        m_stream = std::make_unique<std::istream>(m_buffer.get());
        return *m_stream;
    }
    std::uint64_t size() override { return m_bytes.size(); }
    const std::string& content_type() override { return m_type; }

    void open() { m_gate.notify(); }
    bool wait_reading() { return m_reading.wait(); }

private:
    struct Buffer final : std::streambuf {
        explicit Buffer(GatedSource& source_) : source(source_) {}
        // The first refill exposes only byte 0. The next one signals m_reading, blocks on m_gate,
        // then exposes all remaining bytes at once. A refill after that ends the stream.
        int_type underflow() override {
            // Unread bytes still in the get area are returned without refilling.
            if (gptr() != nullptr && gptr() < egptr()) {
                return traits_type::to_int_type(*gptr());
            }
            // Position 1 makes the get area [0,1), just the first byte.
            if (position == 0) {
                position = 1;
            } else {
                source.m_reading.notify();
                source.m_gate.wait();
                // Once position has reached the size, the whole body has been handed out and the
                // stream ends. With one byte of content, this happens on the second refill.
                if (position >= source.m_bytes.size()) {
                    return traits_type::eof();
                }
                // For 3000 bytes, the second refill sets position to 3000, and the get area
                // becomes bytes 1 to 2999.
                position = source.m_bytes.size();
            }
            char* data = source.m_bytes.data();
            // The get area starts at 0 for the first refill and at 1 afterwards, so no byte is
            // handed out twice.
            setg(data, data + (position == 1 ? 0 : 1), data + position);
            return traits_type::to_int_type(*gptr());
        }
        // The Buffer is owned by the GatedSource it refers to, so it never outlives it.
        GatedSource& source;
        std::size_t position = 0;
    };

    std::string m_bytes;
    std::string m_type = "image/png";
    std::unique_ptr<Buffer> m_buffer;
    std::unique_ptr<std::istream> m_stream;
    // open() releases m_gate; m_reading tells the test that the serving thread is blocked at the
    // gate.
    test::Signal m_gate;
    test::Signal m_reading;
};

class QuorlServing : public testing::Test {
protected:
    void start(quorl::ClientOptions options) {
        // A fresh client each call; ready counts every on_ready, including those after restarts.
        client = std::make_unique<Client>(server.address(), std::move(options));
        client->on_ready([this] { ready.increment(); });
        client->start();
        ASSERT_TRUE(client->wait_until_ready(5000ms));
    }

    // Fetches a public URL from the server's HTTP front.
    httplib::Result fetch(const std::string& url) {
        // The URL must start with the public base URL. httplib takes the host and the path
        // separately, so the base is cut off the front, and reads time out after 10 s.
        const auto base = server.public_base_url();
        httplib::Client http(base);
        http.set_read_timeout(10, 0);
        return http.Get(url.substr(base.size()));
    }

    QuorlTestServer server;
    QuorlLog log;
    test::Counter ready;
    std::unique_ptr<Client> client;
};

TEST_F(QuorlServing, ACoverOfTwoAndAHalfChunksIsFetchedByteForByte) {
    start(client_options(server));
    // 2560 = 2×1024 + 512, so three chunks are expected, the last holding 512 bytes.
    const std::string bytes = pattern_bytes(2560); // chunk size 1024
    auto info = info_for("cover1");
    // Setting max_cache_duration makes the content header carry the field, while filename stays
    // absent.
    info.max_cache_duration = 300;
    const auto handle = client->register_content(buffer_source(bytes), info);
    test::Counter served;
    handle->on_served([&] { served.increment(); });

    const auto result = fetch(handle->url());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, bytes);
    EXPECT_EQ(result->get_header_value("Content-Type"), "image/png");
    // on_served may fire after the HTTP body has arrived, so the test waits for it.
    ASSERT_TRUE(served.wait_for(1));
    EXPECT_THAT(server.violations(), testing::IsEmpty());

    const auto messages = server.received();
    // One content header followed by three chunks, and nothing else from the client.
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].content_header().content_size(), 2560u);
    EXPECT_TRUE(messages[0].content_header().has_max_cache_duration());
    EXPECT_FALSE(messages[0].content_header().has_filename());
    for (std::uint64_t i = 0; i < 3; ++i) {
        // Chunk sequence numbers run 0, 1, 2.
        EXPECT_EQ(messages[i + 1].content_chunk().sequence(), i);
    }
    EXPECT_EQ(messages[3].content_chunk().data().size(), 512u);
    ASSERT_TRUE(log.wait_for("served request"));
    EXPECT_THAT(log.matching("served request"),
                testing::ElementsAre(testing::MatchesRegex(
                    "served request rid=[0-9]+ size=2560 path=cover1 cid=test-client-7")));

    // A correctly signed but unregistered path gives 404. A path changed after signing gives 403.
    EXPECT_EQ(fetch(server.signed_url("other"))->status, 404);
    EXPECT_EQ(fetch(handle->url() + "x")->status, 403) << "the signature covers the path";
}

TEST_F(QuorlServing, ExactChunksAndASuccessBeforeTheLastChunkAreServedOnce) {
    start(client_options(server));
    // 2048 bytes is exactly two chunks, with no empty trailing chunk.
    const auto exact = client->register_content(buffer_source(pattern_bytes(2048)), info_for("exact"));
    const auto exact_response = server.wait_finished(server.request("exact"));
    ASSERT_TRUE(exact_response.has_value());
    EXPECT_EQ(exact_response->chunks, 2u);

    // The serving thread blocks after the first byte of 3000 until the test opens the gate.
    const auto source = std::make_shared<GatedSource>(pattern_bytes(3000));
    const auto gated = client->register_content(source, info_for("gated"));
    test::Counter served;
    gated->on_served([&] { served.increment(); });
    const auto id = server.request("gated");
    ASSERT_TRUE(source->wait_reading());
    server.success(id); // before the last chunk has gone out
    // Success alone does not fire on_served while the body is still being sent.
    EXPECT_FALSE(served.wait_for(1, 100ms));
    source->open();
    ASSERT_TRUE(served.wait_for(1));
    // on_served fires exactly once after the rest of the bytes went out.
    EXPECT_FALSE(served.wait_for(2, 100ms));
    const auto response = server.response(id);
    EXPECT_TRUE(response->complete());
    EXPECT_THAT(server.violations(), testing::IsEmpty());
}

TEST_F(QuorlServing, ClosedRequestsAreAnsweredWithCloseResponses) {
    start(client_options(server));
    const auto source = std::make_shared<GatedSource>(pattern_bytes(3000));
    const auto handle = client->register_content(source, info_for("gated"));
    test::Counter served;
    handle->on_served([&] { served.increment(); });
    // The first request is held at the gate while the second one waits.
    const auto active = server.request("gated");
    ASSERT_TRUE(source->wait_reading());
    const auto queued = server.request("gated");
    server.request_closed(queued, "gave up");
    // Closing the waiting request before anything was sent for it yields a close response with no
    // header.
    ASSERT_TRUE(server.wait_response(queued, [](const Response& r) { return r.close_response; }));
    EXPECT_FALSE(server.response(queued)->header.has_value());

    // Closes the request whose serving thread is still blocked at the gate.
    server.request_closed(active, "gave up");
    // Both closed requests are logged as failed before the gate opens.
    ASSERT_TRUE(log.wait_for_count("request failed", 2));
    source->open();
    ASSERT_TRUE(server.wait_response(active, [](const Response& r) { return r.close_response; }));
    EXPECT_EQ(server.response(active)->chunks, 1u) << "stops after the chunk in flight";

    // An unknown id is only logged; it causes no restart, no callback and no violation.
    server.request_closed(999, "never asked");
    ASSERT_TRUE(log.wait_for(
        "protocol: received request closed for an unknown request id rid=999 message=\"never asked\""));
    EXPECT_EQ(served.value(), 0);
    EXPECT_EQ(server.connections(), 1) << "closed requests restart nothing";
    EXPECT_THAT(server.violations(), testing::IsEmpty());
}

TEST_F(QuorlServing, UnregisteringWhileSendingClosesTheResponse) {
    start(client_options(server));
    const auto source = std::make_shared<GatedSource>(pattern_bytes(3000));
    const auto handle = client->register_content(source, info_for("gated"));
    test::Counter served;
    handle->on_served([&] { served.increment(); });
    const auto id = server.request("gated");
    ASSERT_TRUE(source->wait_reading());
    // Returns without waiting for the serve thread, which is still held at the gate.
    client->unregister_content(handle);
    source->open();
    // Once the gate opens, the response for the unregistered handle ends as a close response.
    ASSERT_TRUE(server.wait_response(id, [](const Response& r) { return r.close_response; }));
    // A late success for that id must not fire on_served.
    server.success(id);
    EXPECT_FALSE(served.wait_for(1, 100ms));
    EXPECT_THAT(server.violations(), testing::IsEmpty());
}

TEST_F(QuorlServing, ARepeatWithinTheCacheDurationRestartsTheSession) {
    auto options = client_options(server);
    // Client minimum and server cache duration are both 1 s, so the greeting is accepted and the
    // cache window is 1 s.
    options.min_cache_duration = std::chrono::seconds(1);
    server.greeting(Greeting{.cache_duration = 1});
    start(options);
    auto handle = client->register_content(buffer_source("cover"), info_for("abcd"));
    ASSERT_TRUE(server.wait_finished(server.request("abcd")));
    // A second request for the same path within the window counts as too many and restarts the
    // session, so ready is seen twice.
    const auto repeat = server.request("abcd");
    ASSERT_TRUE(
        log.wait_for("too many requests rid=" + std::to_string(repeat) + " path=abcd cid=test-client-7"));
    ASSERT_TRUE(ready.wait_for(2));

    // The restart dropped the registration, so the path is registered again on the new connection.
    handle = client->register_content(buffer_source("cover"), info_for("abcd"));
    ASSERT_TRUE(server.wait_finished(server.request("abcd")));
    // Waits past the 1 s window with a 100 ms margin. A repeat is then served in full without
    // another restart, leaving two connections.
    const auto start_of_window = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        test::wait_until([&] { return std::chrono::steady_clock::now() - start_of_window > 1100ms; }));
    const auto later = server.wait_finished(server.request("abcd"));
    ASSERT_TRUE(later.has_value());
    EXPECT_TRUE(later->complete());
    EXPECT_EQ(server.connections(), 2);
}

TEST_F(QuorlServing, TooManyRequestsForUnpublishedPathsRestartTheSession) {
    auto options = client_options(server);
    // Allows 8 requests for unpublished paths within 10 s.
    options.no_content_request_limit = std::pair{std::uint64_t{8}, 10000ms};
    start(options);
    // The first eight unknown-path requests get empty answers without tripping the limit; the
    // ninth request restarts the session.
    for (int i = 0; i < 8; ++i) {
        const auto response = server.wait_finished(server.request("nothing" + std::to_string(i)));
        ASSERT_TRUE(response.has_value());
        EXPECT_TRUE(response->empty);
    }
    EXPECT_EQ(log.count("too many requests"), 0);
    server.request("nothing8");
    ASSERT_TRUE(log.wait_for("too many requests"));
    ASSERT_TRUE(ready.wait_for(2));
    // A new connection starts counting afresh.
    EXPECT_TRUE(server.wait_finished(server.request("nothing9"))->empty);
}

// Parallel fetches while content is withdrawn, the server drops the connection and the client goes
// away: no deadlock, nothing served twice, nothing used after it was freed.
TEST_F(QuorlServing, ParallelFetchesSurviveUnregisteringClosingAndDestruction) {
    auto options = client_options(server);
    // A short reconnect delay lets rounds that dropped the connection reconnect quickly.
    options.reconnect_delay = 10ms;
    start(options);
    // The body runs through test::within_watchdog with a 60 s limit.
    test::within_watchdog(
        "parallel fetches",
        [&] {
            for (int round = 0; round < 4; ++round) {
                std::vector<std::shared_ptr<quorl::ContentHandle>> handles;
                try {
                    for (int i = 0; i < 6; ++i) {
                        // Each registration waits up to 5 s for a session. A drop mid-loop throws,
                        // and the round continues with the handles it already has.
                        handles.push_back(client->register_content(
                            buffer_source(pattern_bytes(3000 + i)),
                            info_for("r" + std::to_string(round) + "-" + std::to_string(i)), 5000ms));
                    }
                } catch (const std::exception&) {
                    // The connection may just have dropped: the round goes on with what was registered.
                }
                std::vector<std::thread> fetchers;
                std::atomic<int> ok{0};
                // Two fetchers per handle, assigned round-robin by i % size. With no handles the
                // loop body never runs, so the modulo never divides by zero.
                for (std::size_t i = 0; i < handles.size() * 2; ++i) {
                    // The URL is copied into the thread when it is created.
                    fetchers.emplace_back([&, url = handles[i % handles.size()]->url()] {
                        const auto result = fetch(url);
                        if (result && result->status == 200) {
                            ok.fetch_add(1);
                        }
                    });
                }
                // Even-indexed handles are withdrawn while fetches may be in flight, so those
                // fetches may fail; ok is only counted and never checked.
                for (std::size_t i = 0; i < handles.size(); i += 2) {
                    client->unregister_content(handles[i]);
                }
                // Odd rounds also drop the connection from the server side.
                if (round % 2 == 1) {
                    server.disconnect();
                }
                for (auto& fetcher : fetchers) {
                    fetcher.join();
                }
            }
            // Destroys the client while fetches from the last round may still be held by the
            // server.
            client.reset();
        },
        60s);
    const auto violations = server.violations();
    for (const auto& violation : violations) {
        // A request the server issued may be answered by a connection that closed meanwhile.
        EXPECT_THAT(violation, testing::Not(testing::HasSubstr("out of sequence")));
        EXPECT_THAT(violation, testing::Not(testing::HasSubstr("more bytes")));
    }
}

} // namespace
