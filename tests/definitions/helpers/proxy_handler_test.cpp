/*
 * Tests ProxyHandler against a real quorl client that talks to QuorlTestServer. Before each test
 * the fixture builds the client and a handler around a QuorlMediaAmender and counts the handler's
 * state-change callbacks. run() then drives start() and amend() the way the image proxy amender
 * does. The tests check the Media's cover URL, the client's registered content and whether the
 * client is running. They cover when a proxy is needed, reuse and withdrawal of published covers,
 * clients that are not ready or have failed, constructor argument checks, and forwarding of idle()
 * and stop().
 */
#include <gmock/gmock.h>

#include "definitions/helpers/proxy_handler.h"
#include "definitions/helpers/proxy_test_fixture.h"
#include "support/wait.h"

namespace {

using namespace test::proxy;
using definitions::helpers::ProxyHandler;
using test::quorl::Greeting;
using test::quorl::QuorlTestServer;

class ProxyHandlerTest : public testing::Test {
protected:
    // A fresh client and handler are built for each test, so state_changes and the client's
    // content start empty every time.
    void SetUp() override { make_handler(); }

    void make_handler() {
        // The client is shared with the handler through the amender and is also kept here, so
        // tests can read running() and content() directly.
        client = std::make_shared<quorl::Client>(server.address(), client_options(server));
        handler = std::make_shared<ProxyHandler>(
            std::make_unique<api::QuorlMediaAmender>(client, api::program_cover_options()));
        // Tests wait on this counter to see readiness lost or regained outside start().
        handler->on_state_changed([this] { state_changes.increment(); });
    }

    // start() and amend() as the image proxy amender runs them.
    bool run(Media& media, std::chrono::milliseconds timeout = 5000ms) {
        handler->start(media, timeout);
        // Returns what amend() reports: true when the media got a proxied cover URL, false when it
        // was left as it was.
        return handler->amend(media);
    }

    QuorlTestServer server;
    std::shared_ptr<quorl::Client> client;
    test::Counter state_changes;
    // Declared last, so it is destroyed before the counter its callback increments and before the
    // client it uses.
    std::shared_ptr<ProxyHandler> handler;
};

TEST_F(ProxyHandlerTest, KeepsAMusicServiceCoverUnlessToldToProxyAlways) {
    Media media = media_with_cover(cover(Qt::red));
    media.cover_url = MediaCoverUrl("https://covers.example/1.jpg", "Album");
    EXPECT_FALSE(handler->need_proxy(media));
    EXPECT_FALSE(run(media));
    EXPECT_FALSE(client->running()) << "a media that needs no proxy does not start the client";
    EXPECT_EQ(media.cover_url->url, "https://covers.example/1.jpg");

    // A guessed URL makes the cover need the proxy, and always_proxy does the same on its own.
    media.cover_url_guessed = true;
    EXPECT_TRUE(handler->need_proxy(media));
    media.cover_url_guessed = false;
    handler->always_proxy(true);
    EXPECT_TRUE(handler->need_proxy(media));
    EXPECT_TRUE(run(media));
    EXPECT_NE(media.cover_url->url, "https://covers.example/1.jpg");

    Media without = media_with_cover(nullptr);
    EXPECT_FALSE(handler->need_proxy(without));
    Media empty =
        media_with_cover(std::make_shared<LazyMediaCoverImage>(std::make_shared<MediaCoverImage>()));
    // Loading the lazy image yields a cover with no bytes, which the handler treats like a missing
    // cover.
    empty.cover_image->get();
    EXPECT_FALSE(handler->need_proxy(empty)) << "a loaded cover without bytes";
}

TEST_F(ProxyHandlerTest, KeepsOneCoverPublishedAndReusesItForTheSameCover) {
    const auto red = cover(Qt::red);
    Media first = media_with_cover(red);
    ASSERT_TRUE(run(first));
    const std::string red_url = first.cover_url->url;
    EXPECT_EQ(state_changes.value(), 0) << "a ready event while start() waits changes no state";

    Media again = media_with_cover(red, "Next run");
    ASSERT_TRUE(run(again));
    EXPECT_EQ(again.cover_url->url, red_url);
    EXPECT_EQ(client->content().size(), 1u);

    Media changed = media_with_cover(cover(Qt::green));
    ASSERT_TRUE(run(changed));
    EXPECT_NE(changed.cover_url->url, red_url);
    EXPECT_EQ(client->content().size(), 2u) << "the old cover stays until the next amendment";
    // Uses the same shared image object as changed. Amending with the cover that is already
    // published withdraws every other entry, so red goes and the count drops from 2 to 1.
    Media same = media_with_cover(changed.cover_image);
    ASSERT_TRUE(run(same));
    EXPECT_EQ(client->content().size(), 1u);
    EXPECT_EQ(same.cover_url->url, changed.cover_url->url);
}

// A published cover's handle calls back when it was served; that callback must not keep the handle
// (and the cover's bytes and serve thread) alive once the cover was withdrawn.
TEST_F(ProxyHandlerTest, WithdrawnCoversAreFreed) {
    Media first = media_with_cover(cover(Qt::red));
    ASSERT_TRUE(run(first));
    // A weak reference, so the test itself does not keep the handle alive; it expires only once
    // the client and every callback have let go of it.
    std::weak_ptr<quorl::ContentHandle> first_handle = client->content().at(0);
    Media second = media_with_cover(cover(Qt::green));
    ASSERT_TRUE(run(second));
    Media third = media_with_cover(second.cover_image);
    ASSERT_TRUE(run(third));
    EXPECT_TRUE(first_handle.expired());
}

TEST_F(ProxyHandlerTest, AClientThatIsNotReadyLeavesTheMediaAlone) {
    server.greeting(Greeting{.send = false});
    Media media = media_with_cover(cover(Qt::red));
    // Not connected yet, or connected without a greeting: either way not ready.
    const auto not_ready = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const quorl::TimeoutException&) {
            return true;
        } catch (const quorl::ClientNotConnectedException&) {
            return true;
        }
        return false;
    };
    // The short timeout keeps the wait bounded, since the greeting never comes.
    EXPECT_TRUE(not_ready([&] { handler->start(media, 200ms); }));
    EXPECT_TRUE(not_ready([&] { handler->amend(media); }));
    EXPECT_FALSE(media.cover_url.has_value());
    EXPECT_TRUE(client->content().empty());
}

TEST_F(ProxyHandlerTest, ReportsAvailabilityThatChangesOutsideStart) {
    Media media = media_with_cover(cover(Qt::red));
    ASSERT_TRUE(run(media));
    server.disconnect();
    // Lost (the cover with it), then ready again after the automatic reconnect.
    ASSERT_TRUE(state_changes.wait_for(2));
    // Polls, with no wait of its own, until the server again reports one open connection.
    EXPECT_TRUE(test::wait_until([&] { return server.wait_for_open(1, 0ms); }));
    Media again = media_with_cover(media.cover_image);
    ASSERT_TRUE(run(again));
    EXPECT_NE(again.cover_url->url, "") << "published anew on the new connection";
    // Only the new publication is registered; the one from before the disconnect is gone.
    EXPECT_EQ(client->content().size(), 1u);
}

TEST_F(ProxyHandlerTest, AFailedClientIsLeftAlone) {
    server.greeting(Greeting{.constraints = false});
    Media media = media_with_cover(cover(Qt::red));
    // With the greeting's constraints withheld, start() is expected to throw and the client to
    // stop by itself.
    EXPECT_ANY_THROW(handler->start(media, 2000ms));
    ASSERT_TRUE(test::wait_until([&] { return !client->running(); }));
    // The failed event is handled on the handler's pool; afterwards nothing starts the client.
    ASSERT_TRUE(test::wait_until([&] {
        try {
            handler->start(media, 0ms); // starts the client again until the failure is handled
        } catch (const std::exception&) {
        }
        return !client->running();
    }));
    // Connections made so far; another one within 200ms would mean something restarted the client.
    const int connections = server.connections();
    EXPECT_NO_THROW(handler->start(media, 0ms));
    EXPECT_FALSE(handler->amend(media));
    EXPECT_FALSE(client->running());
    EXPECT_FALSE(server.wait_for_connections(connections + 1, 200ms));
}

TEST_F(ProxyHandlerTest, RefusesAClientWithRegisteredContent) {
    Media media = media_with_cover(cover(Qt::red));
    ASSERT_TRUE(run(media));
    try {
        // A second handler on a client that already holds content is refused with this exact
        // message.
        ProxyHandler second(std::make_unique<api::QuorlMediaAmender>(client, api::program_cover_options()));
        FAIL() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "the quorl client may not have any registered content");
    }
    // A missing amender and an amender without a client are both refused.
    EXPECT_THROW(ProxyHandler(nullptr), std::invalid_argument);
    EXPECT_THROW(
        ProxyHandler(std::make_unique<api::QuorlMediaAmender>(nullptr, api::program_cover_options())),
        std::invalid_argument);
}

TEST_F(ProxyHandlerTest, StopAndIdleReachTheClient) {
    auto options = client_options(server);
    options.disconnect_after_idle = 50ms;
    // Replaces the SetUp client and handler and drops the fixture's references to the old ones;
    // the new handler has no state-change callback.
    client = std::make_shared<quorl::Client>(server.address(), options);
    handler = std::make_shared<ProxyHandler>(
        std::make_unique<api::QuorlMediaAmender>(client, api::program_cover_options()));
    Media media = media_with_cover(cover(Qt::red));
    ASSERT_TRUE(run(media));
    handler->idle();
    EXPECT_TRUE(server.wait_for_open(0)) << "idle disconnects after its time";
    // idle() only drops the connection and leaves the client running; stop() is what ends the
    // client.
    EXPECT_TRUE(client->running());
    handler->stop();
    EXPECT_FALSE(client->running());
}

} // namespace
