// A player's own cover through the content proxy: mpv plays a file with a cover.jpg beside it (which
// mpv-mpris names as the art URL), the program publishes it through the content-proxy test server,
// reached through the endpoint table with a login from the environment. The cover reaches Discord as
// a public URL of the proxy, which serves it as a PNG of at most 100 by 100; once nothing is shown any
// more the proxy goes idle and disconnects.

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>

#include <httplib.h>

#include <gtest/gtest.h>

#include "support/e2e/end_to_end_test.h"
#include "support/quorl/quorl_test_server.h"
#include "util/obfuscation.h"

namespace {

using namespace std::chrono_literals;
using test::e2e::EndToEndTest;

std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    }
    return value;
}

TEST_F(EndToEndTest, APlayersOwnCoverIsSharedThroughTheContentProxy) {
    test::quorl::QuorlTestServer proxy;
    const auto authority = dir / "proxy-ca.pem";
    std::ofstream(authority, std::ios::binary) << proxy.ca_certificate();
    const auto public_base = proxy.public_base_url();

    const auto music = dir / "music";
    std::filesystem::create_directories(music);
    test::e2e::make_picture(tools, music / "cover.jpg", "0xa03050", 600, 400);
    auto& mpv = start_player({{"Proxy Song", "Proxy Artist", "Proxy Album"}}, 600, music);
    auto& program =
        start_corvala(default_settings(),
                      {{"CORVALA_ENDPOINT_QUORL", proxy.address()},
                       {"CORVALA_ENDPOINT_QUORL_CA", authority.string()},
                       {"CORVALA_PROXY_WEBSOCKET_CLIENT_USER", obfuscation_obfuscate_unsafe("proxy-user")},
                       {"CORVALA_PROXY_WEBSOCKET_CLIENT_PASS", obfuscation_obfuscate_unsafe("proxy-pass")}});

    ASSERT_TRUE(wait_for_activity_with({R"("details":"Proxy Song")"}, 0, 60s)) << program.log();
    const auto shared = discord->wait_for_activity(
        [&](const nlohmann::json& activity) {
            return activity.is_object() && activity.contains("assets") &&
                   activity["assets"].value("large_image", "").rfind(public_base + "/", 0) == 0;
        },
        0, 30s);
    ASSERT_TRUE(shared) << "the cover at arrpc is not a URL of the proxy\n" << program.log();
    const std::string url = (*shared)["activity"]["assets"]["large_image"];

    // The proxy's HTTP front checks the signature, asks the program for the bytes and returns them.
    httplib::Client client(public_base);
    client.set_read_timeout(20s);
    const auto served = client.Get(url.substr(public_base.size()));
    ASSERT_TRUE(served) << url;
    ASSERT_EQ(served->status, 200) << url;
    const auto& png = served->body;
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << "not a PNG";
    const auto width = big_endian(png, 16);
    const auto height = big_endian(png, 20);
    EXPECT_TRUE(width > 0 && width <= 100 && height > 0 && height <= 100) << width << "x" << height;

    // Nothing playing: the presence is cleared, and the proxy disconnects once its idle time is up.
    ASSERT_TRUE(mpv.command({"quit"}));
    EXPECT_TRUE(program.wait_for_log("INFO Proxy: disconnecting after idle", 1, 100s)) << program.log();

    EXPECT_EQ(stop_corvala(), 0) << program.log();
    EXPECT_EQ(program.log_count("ERROR Proxy"), 0) << program.log();
    EXPECT_TRUE(proxy.violations().empty()) << proxy.violations().front();
    EXPECT_TRUE(proxy.refusals().empty()) << proxy.refusals().front();
}

} // namespace
