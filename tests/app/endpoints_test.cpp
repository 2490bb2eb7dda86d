#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/endpoints.h"
#include "media/service_endpoints.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using Kind = app::EndpointOverride::Kind;

TEST(Endpoints, OnlyAddressesOfTheRowsKindAreTaken) {
    struct Case {
        Kind kind;
        std::string value;
        bool taken;
    };
    const Case cases[] = {
        {Kind::BaseUrl, "https://live.example.org", true},
        {Kind::BaseUrl, "https://127.0.0.1:8443/base", true},
        {Kind::BaseUrl, "http://127.0.0.1:8080", true},
        {Kind::BaseUrl, "http://localhost:8080", true},
        {Kind::BaseUrl, "http://[::1]:8080", true},
        // Plain http leaves the machine only over TLS.
        {Kind::BaseUrl, "http://live.example.org", false},
        {Kind::BaseUrl, "ftp://live.example.org", false},
        {Kind::BaseUrl, "https://user:secret@live.example.org", false},
        {Kind::BaseUrl, "https://live.example.org/?a=1", false},
        {Kind::BaseUrl, "live.example.org", false},
        {Kind::BaseUrl, "", false},
        // The online services are never fetched in the clear, not even from this machine.
        {Kind::HttpsBaseUrl, "https://127.0.0.1:8443", true},
        {Kind::HttpsBaseUrl, "http://127.0.0.1:8080", false},
        // The music services' clients take an origin: a path would be read as part of the host.
        {Kind::HttpsOrigin, "https://127.0.0.1:8443", true},
        {Kind::HttpsOrigin, "https://api.example.org/", true},
        {Kind::HttpsOrigin, "https://api.example.org/v1", false},
        {Kind::HttpsOrigin, "http://127.0.0.1:8080", false},
        {Kind::Host, "proxy.example.org", true},
        {Kind::Host, "127.0.0.1:9443", true},
        {Kind::Host, "proxy.example.org/path", false},
        {Kind::Host, "https://proxy.example.org", false},
        {Kind::WebsocketUrl, "wss://proxy.example.org/v0", true},
        {Kind::WebsocketUrl, "ws://127.0.0.1:9000/v0", true},
        {Kind::WebsocketUrl, "ws://proxy.example.org/v0", false},
        {Kind::WebsocketUrl, "https://proxy.example.org/v0", false},
        {Kind::WebsocketUrl, "wss://user:secret@proxy.example.org/v0", false},
        {Kind::File, "relative/ca.pem", false},
        {Kind::File, "/", false},
        {Kind::File, "/nonexistent/ca.pem", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::is_endpoint_value(c.kind, c.value), c.taken) << c.value;
    }
    const test::TempDir dir;
    EXPECT_TRUE(app::is_endpoint_value(Kind::File, dir.write("ca.pem", "x").string()));
}

TEST(Endpoints, TheEnvironmentPointsTheLiveServerElsewhere) {
    const auto production = media::live_server_base_url();
    std::map<std::string, std::string> environment{{"CORVALA_ENDPOINT_LIVE", "https://127.0.0.1:4711/"}};
    const app::Environment lookup = [&](const std::string& name) -> std::optional<std::string> {
        const auto it = environment.find(name);
        return it == environment.end() ? std::nullopt : std::optional(it->second);
    };
    test::LogCapture log;
    app::apply_endpoint_overrides(lookup);
    EXPECT_EQ(media::live_server_base_url(), "https://127.0.0.1:4711");
    EXPECT_TRUE(log.contains("INFO Using https://127.0.0.1:4711/ for LIVE (CORVALA_ENDPOINT_LIVE)"));

    // The catalogue and the icons are fetched over TLS alone: not even a server on this machine is
    // asked in the clear.
    environment["CORVALA_ENDPOINT_LIVE"] = "http://127.0.0.1:4712";
    app::apply_endpoint_overrides(lookup);
    EXPECT_EQ(media::live_server_base_url(), "https://127.0.0.1:4711");
    EXPECT_TRUE(log.contains("WARNING Ignoring CORVALA_ENDPOINT_LIVE: not a usable address"));
    media::set_live_server_base_url(production);
}

} // namespace
