#include <cstdlib>
#include <filesystem>
#include <string>

#include <httplib.h>

#include <QBuffer>
#include <QImage>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/endpoints.h"
#include "app_fixture.h"
#include "definitions/hook_ids.h"
#include "media/service_endpoints.h"
#include "support/discord/fake_discord_server.h"
#include "support/pipeline/fakes.h"
#include "support/quorl/quorl_test_server.h"
#include "support/temp_dir.h"
#include "util/obfuscation.h"

namespace {

using test::app::ApplicationTest;
using test::quorl::QuorlTestServer;
using testing::HasSubstr;

// A player's own cover: bytes only, no address.
std::shared_ptr<const Media> media_with_own_cover(const std::string& title) {
    auto media = std::make_shared<Media>(
        media::MediaSource(media::MediaPlayer(MediaInterface::MacMediaRemote, "io.mpv")),
        MediaMetadata(title, "Band", "Album"), true, 180000);
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    media->set_cover_image(std::make_shared<MediaCoverImage>(
        std::vector<std::uint8_t>(bytes.begin(), bytes.end()), "image/jpeg"));
    return media;
}

// The program pointed at the test's content proxy through its endpoint table, with a login.
class CoverProxyTest : public ApplicationTest {
protected:
    void SetUp() override {
        ApplicationTest::SetUp();
        m_address = media::content_proxy_address();
        m_authority = media::content_proxy_certificate_authority();
        ::setenv("CORVALA_PROXY_WEBSOCKET_CLIENT_USER", obfuscation_obfuscate_unsafe("proxy-user").c_str(),
                 1);
        ::setenv("CORVALA_PROXY_WEBSOCKET_CLIENT_PASS", obfuscation_obfuscate_unsafe("proxy-pass").c_str(),
                 1);
    }

    void TearDown() override {
        server.reset(); // while the application's Qt object still exists
        ApplicationTest::TearDown();
        for (const char* name :
             {"CORVALA_ENDPOINT_QUORL", "CORVALA_ENDPOINT_QUORL_CA", "CORVALA_PROXY_WEBSOCKET_CLIENT_USER",
              "CORVALA_PROXY_WEBSOCKET_CLIENT_PASS"}) {
            ::unsetenv(name);
        }
        media::set_content_proxy_address(m_address);
        media::set_content_proxy_certificate_authority(m_authority);
    }

    // The application with its pipeline, fed by `origin` instead of a media origin of its own.
    void start_app() {
        test::app::write_data_file("settings.json",
                                   test::app::settings_json(R"("advanced": {"media_detection": "none"})"));
        make_app();
        // The catalogue does not share mpv by default; this user shares it.
        app->settings_manager()->value().players.well_known["mpv"] = {true, true, false};
        // The test server's Qt thread needs the application object; the program reads the endpoint
        // table once more for the address it got.
        server = std::make_unique<QuorlTestServer>();
        ::setenv("CORVALA_ENDPOINT_QUORL", server->address().c_str(), 1);
        ::setenv("CORVALA_ENDPOINT_QUORL_CA", m_dir.write("proxy-ca.pem", server->ca_certificate()).c_str(),
                 1);
        app::apply_endpoint_overrides();
        app->load_players(true);
        app->init_ui();
        app->initialize_pipeline();
        app->pipeline()->add_media_origin(origin);
        app->pipeline()->active(true);
        app->set_presence_state(true, false);
    }

    std::unique_ptr<QuorlTestServer> server;
    std::shared_ptr<test::pipeline::FakeOrigin> origin = std::make_shared<test::pipeline::FakeOrigin>();

private:
    test::TempDir m_dir;
    std::string m_address;
    std::string m_authority;
};

TEST_F(CoverProxyTest, APlayersOwnCoverReachesDiscordThroughTheProxy) {
    test::FakeDiscordServer discord(std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "discord-ipc-0");
    start_app();
    ASSERT_TRUE(test::wait_until([&] { return discord.handshakes() >= 1; }));
    origin->report({media_with_own_cover("Song")});

    std::string cover;
    ASSERT_TRUE(test::wait_until([&] {
        for (const auto& frame : discord.commands("SET_ACTIVITY")) {
            const auto activity = frame.json()["args"]["activity"];
            if (activity.is_object() && activity.contains("assets") &&
                activity["assets"].contains("large_image")) {
                cover = activity["assets"]["large_image"];
            }
        }
        return cover.rfind(server->public_base_url(), 0) == 0;
    })) << "last cover: "
        << cover;

    httplib::Client http(server->public_base_url());
    const auto result = http.Get(cover.substr(server->public_base_url().size()));
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200);
    const QImage picture = QImage::fromData(QByteArray::fromStdString(result->body), "PNG");
    ASSERT_FALSE(picture.isNull());
    EXPECT_LE(picture.width(), 100);
    EXPECT_LE(picture.height(), 100);
    EXPECT_THAT(server->refusals(), testing::IsEmpty());
    EXPECT_THAT(server->violations(), testing::IsEmpty());
    EXPECT_THAT(log(), HasSubstr("INFO Proxy: ready base_url=" + server->public_base_url()));
}

TEST_F(CoverProxyTest, WithoutALoginTheProxyStaysOff) {
    ::unsetenv("CORVALA_PROXY_WEBSOCKET_CLIENT_PASS");
    start_app();
    EXPECT_EQ(app->pipeline()->find_hook(definitions::Amenders::ImageProxy), nullptr);
    EXPECT_THAT(log(),
                HasSubstr("INFO Credentials: PROXY_WEBSOCKET_CLIENT_PASS is not set, so the cover proxy "
                          "stays off"));
    EXPECT_FALSE(server->wait_for_connections(1, std::chrono::milliseconds(200)));
}

TEST_F(CoverProxyTest, TheSettingsSwitchTheProxyOff) {
    start_app();
    ASSERT_NE(app->pipeline()->find_hook(definitions::Amenders::ImageProxy), nullptr);
    auto settings = app->settings_manager()->value();
    settings.features.proxy_cover_images = false;
    app->ui_update_pipeline_settings(settings);
    origin->report({media_with_own_cover("Song")});
    EXPECT_FALSE(server->wait_for_connections(1, std::chrono::milliseconds(300)));
}

} // namespace
