// The legacy controller's content proxy over the real content-proxy client, against the
// content-proxy test server.
#include <chrono>
#include <memory>
#include <string>

#include <httplib.h>

#include <QBuffer>
#include <QImage>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "definitions/legacy/quorl_cover_proxy.h"
#include "media/media_source.h"
#include "support/log_capture.h"
#include "support/quorl/quorl_test_server.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using presence::QuorlCoverProxy;
using test::quorl::QuorlTestServer;

// A playing VLC media whose cover is a freshly encoded 300 by 200 PNG of one colour.
Media media_with_cover(Qt::GlobalColor colour) {
    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    Media media(media::MediaSource(media::MediaPlayer(MediaInterface::MacMediaRemote, "org.videolan.vlc")),
                MediaMetadata("Title", "Artist", "Album"), true, 0);
    media.cover_image = std::make_shared<LazyMediaCoverImage>(std::make_shared<MediaCoverImage>(
        std::vector<std::uint8_t>(bytes.begin(), bytes.end()), "image/png"));
    return media;
}

class QuorlCoverProxyTest : public testing::Test {
protected:
    // The status of the proxy's public front for a published URL.
    int fetch(const std::string& url) {
        httplib::Client http(server.public_base_url());
        const auto result = http.Get(url.substr(server.public_base_url().size()));
        // Returns -1 when no HTTP response came back at all, which no real status can be.
        return result ? result->status : -1;
    }

    // Declared first, so it captures lines from everything built after it and is destroyed last.
    test::LogCapture log;
    QuorlTestServer server;
    std::shared_ptr<quorl::Client> client =
        std::make_shared<quorl::Client>(server.address(), test::quorl::client_options(server));
    // Built when the fixture is constructed but not started; each test decides when start() runs.
    QuorlCoverProxy proxy{std::make_unique<api::QuorlMediaAmender>(client, api::program_cover_options()),
                          5000ms};
};

TEST_F(QuorlCoverProxyTest, FollowsTheSessionAndPublishesServesAndWithdrawsCovers) {
    test::Counter readies;
    test::Counter disconnects;
    proxy.on_ready([&] { readies.increment(); });
    proxy.on_disconnect([&] { disconnects.increment(); });
    EXPECT_FALSE(proxy.ready());
    // Before start(), publishing fails with the client's not-started exception.
    EXPECT_THROW(proxy.publish(media_with_cover(Qt::red)), quorl::ClientNotStartedException);

    proxy.start();
    proxy.wait_until_ready(5000ms);
    ASSERT_TRUE(readies.wait_for(1));
    EXPECT_TRUE(proxy.ready());
    EXPECT_TRUE(log.wait_for("INFO Proxy: ready base_url=" + server.public_base_url()))
        << "the library's lines reach the program's log";

    const auto red = proxy.publish(media_with_cover(Qt::red));
    const auto blue = proxy.publish(media_with_cover(Qt::blue));
    ASSERT_THAT(red->url(), testing::StartsWith(server.public_base_url()));
    test::Signal served;
    // The callback fires once the proxy's public front serves the URL.
    red->on_served([&] { served.notify(); });
    EXPECT_EQ(fetch(red->url()), 200);
    EXPECT_TRUE(served.wait());

    // Keeps red and withdraws blue: one registered entry remains, red is still served and blue no
    // longer is.
    proxy.withdraw_all_except(red);
    EXPECT_EQ(client->content().size(), 1U);
    EXPECT_EQ(fetch(red->url()), 200);
    EXPECT_NE(fetch(blue->url()), 200);
    // nullptr keeps nothing, so every cover is withdrawn.
    proxy.withdraw_all_except(nullptr);
    EXPECT_TRUE(client->content().empty());

    // A server-side disconnect reaches on_disconnect and leaves the proxy not ready.
    server.disconnect();
    ASSERT_TRUE(disconnects.wait_for(1));
    EXPECT_FALSE(proxy.ready());
    proxy.stop();
    // Checked after stop() so the shutdown is covered too.
    EXPECT_THAT(server.violations(), testing::IsEmpty());
}

TEST(QuorlCoverProxyLifetime, ItsEventsEndWithIt) {
    QuorlTestServer server;
    const auto client =
        std::make_shared<quorl::Client>(server.address(), test::quorl::client_options(server));
    test::Counter readies;
    {
        // Destroyed at the end of this block, before the client ever starts.
        QuorlCoverProxy proxy(std::make_unique<api::QuorlMediaAmender>(client, api::program_cover_options()));
        proxy.on_ready([&] { readies.increment(); });
    }
    // The client outlives the proxy; its events no longer reach anybody.
    client->start();
    ASSERT_TRUE(client->wait_until_ready(5000ms));
    // The ready event fires after the proxy is gone and must not reach the callback that proxy
    // registered.
    EXPECT_EQ(readies.value(), 0);
    EXPECT_THROW(QuorlCoverProxy(nullptr), std::invalid_argument);
}

} // namespace
