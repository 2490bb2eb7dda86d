/*
 * Tests the image proxy amender in a pipeline against a local quorl test server. It checks that a
 * player's own cover is published through the proxy, that a cover URL already on the media is kept
 * without connecting, that a failed start is recovered once the server greets, and that switching
 * the amender off stops the client. The fixture builds the client, amender and harness in SetUp,
 * routes one consumer through the amender and starts the pipeline. Tests feed media with report()
 * and poll the consumer for its latest cover URL. A separate test keeps the proxy handler alive
 * after its pipeline and amender are destroyed.
 */
#include <httplib.h>

#include <gmock/gmock.h>

#include "definitions/amenders/image_proxy_amender.h"
#include "definitions/helpers/proxy_test_fixture.h"
#include "support/log_capture.h"
#include "support/pipeline/harness.h"
#include "support/quorl/quorl_log.h"

namespace {

using namespace test::proxy;
using definitions::Amenders;
using definitions::amenders::ImageProxyAmender;
using test::pipeline::Harness;
using test::pipeline::TestConsumers;
using test::quorl::Greeting;
using test::quorl::QuorlTestServer;

// A pipeline with the image proxy amender (hook id 5) and a consumer that selects it.
class ImageProxyAmenderTest : public testing::Test {
protected:
    // The options are a 2500 ms wait and a false flag; the consumer selects the amender by its
    // hook id, so every reported media passes through it.
    void SetUp() override {
        client = std::make_shared<quorl::Client>(server.address(), client_options(server));
        amender = std::make_shared<ImageProxyAmender>(
            Amenders::ImageProxy,
            std::make_unique<api::QuorlMediaAmender>(client, api::program_cover_options()));
        amender->set_options({std::chrono::milliseconds(2500), false});
        harness.pipeline->register_hook_ids<Amenders>(pipeline::HookType::Amender);
        harness.pipeline->add_amender(amender);
        consumer = harness.add_consumer(TestConsumers::First,
                                        {pipeline::AmenderSelectionInfo(Amenders::ImageProxy)});
        harness.use_comparators();
        harness.start();
    }

    void report(std::shared_ptr<LazyMediaCoverImage> image, std::optional<MediaCoverUrl> url = std::nullopt) {
        auto media = std::make_shared<Media>(media_with_cover(std::move(image)));
        // A URL given here lets a test report media that already carries a cover URL.
        media->cover_url = std::move(url);
        harness.report({media});
    }

    // The cover URL of the last media the consumer received, once there is one.
    std::optional<std::string> wait_for_cover_url() {
        std::optional<std::string> url;
        // If the wait ends without a URL, the result stays empty and callers assert on it.
        test::wait_until([&] {
            const auto received = consumer->received();
            if (!received.empty() && received.back()->cover_url.has_value()) {
                url = received.back()->cover_url->url;
            }
            return url.has_value();
        });
        return url;
    }

    // Members are destroyed in reverse order, so the consumer and harness go before the amender,
    // the client and the server they use.
    QuorlTestServer server;
    test::LogCapture log;
    std::shared_ptr<quorl::Client> client;
    std::shared_ptr<ImageProxyAmender> amender;
    Harness harness;
    std::shared_ptr<test::pipeline::FakeConsumer> consumer;
};

TEST_F(ImageProxyAmenderTest, PublishesAPlayersOwnCover) {
    report(cover(Qt::blue, 300, 200));
    const auto url = wait_for_cover_url();
    ASSERT_TRUE(url.has_value());
    httplib::Client http(server.public_base_url());
    // The path is the URL minus the server's public base, so the request goes to the local server.
    const auto result = http.Get(url->substr(server.public_base_url().size()));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200);
    const QImage picture = QImage::fromData(QByteArray::fromStdString(result->body), "PNG");
    // The 300x200 cover comes back as a 100x100 PNG.
    EXPECT_EQ(picture.size(), QSize(100, 100));
    EXPECT_THAT(server.violations(), testing::IsEmpty());
}

TEST_F(ImageProxyAmenderTest, KeepsAMusicServiceCoverUnlessAlwaysProxying) {
    report(cover(Qt::blue), MediaCoverUrl("https://covers.example/1.jpg"));
    ASSERT_TRUE(test::wait_until([&] { return !consumer->received().empty(); }));
    EXPECT_EQ(consumer->received().back()->cover_url->url, "https://covers.example/1.jpg");
    // The client was never started and the server saw no connection.
    EXPECT_FALSE(client->running());
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(ImageProxyAmenderTest, RunsAgainWhenTheProxyBecomesReadyAfterAFailedStart) {
    // The wait drops from 2500 ms to 200 ms so that the start without a greeting fails quickly.
    amender->set_options({std::chrono::milliseconds(200), false});
    server.greeting(Greeting{.send = false});
    // Connected first: the amender's short wait is for the greeting alone, however long the
    // handshake took.
    test::quorl::QuorlLog quorl_log;
    client->start();
    ASSERT_TRUE(quorl_log.wait_for("qt: connected"));
    report(cover(Qt::blue));
    ASSERT_TRUE(
        log.wait_for("Proxy: Failed to start client: did not receive initial server message in time"));
    ASSERT_TRUE(test::wait_until([&] { return !consumer->received().empty(); }));
    // A failed start still passes the media on, only without a cover URL.
    EXPECT_FALSE(consumer->received().back()->cover_url.has_value())
        << "the media goes on without a cover URL";

    // From now on the server greets, so the next connection can complete the start.
    server.greeting(Greeting{});
    server.disconnect(); // the client reconnects and is greeted this time
    EXPECT_TRUE(wait_for_cover_url().has_value());
}

TEST_F(ImageProxyAmenderTest, SwitchedOffItStopsTheClient) {
    report(cover(Qt::blue));
    ASSERT_TRUE(wait_for_cover_url().has_value());
    // Switching the hook off globally stops the client, after which the server reports no open
    // connection.
    harness.pipeline->global_hook_state(Amenders::ImageProxy, false);
    ASSERT_TRUE(test::wait_until([&] { return !client->running(); }));
    EXPECT_TRUE(server.wait_for_open(0));
}

// The consumer may keep the proxy handler after the amender is gone: the handler's events must not
// reach the destroyed amender.
TEST(ImageProxyAmenderLifetime, TheHandlerOutlivesTheAmender) {
    QuorlTestServer server;
    const auto client = std::make_shared<quorl::Client>(server.address(), client_options(server));
    std::shared_ptr<definitions::helpers::ProxyHandler> handler;
    {
        Harness harness;
        auto amender = std::make_shared<ImageProxyAmender>(
            Amenders::ImageProxy,
            std::make_unique<api::QuorlMediaAmender>(client, api::program_cover_options()));
        harness.pipeline->add_amender(amender);
        // The handler leaves the block; the harness and amender are destroyed at its end.
        handler = amender->proxy_handler();
    }
    Media media = media_with_cover(cover(Qt::blue));
    handler->start(media, 5000ms);
    ASSERT_TRUE(handler->amend(media));
    server.disconnect(); // a disconnect and a ready event outside start()
    // Two connections: the first one and the reconnect that follows the disconnect.
    EXPECT_TRUE(server.wait_for_connections(2));
    handler->start(media, 5000ms);
    handler.reset();
}

} // namespace
