/*
 * Lets environment variables redirect the program's online services. A static table pairs each
 * service name with the kind of address it accepts and a setter for it. apply_endpoint_overrides
 * reads CORVALA_ENDPOINT_ followed by the name for each row and checks the value against its kind
 * with is_endpoint_value. It calls the setter only for values that pass, while rejected values are
 * logged and the built-in address stays. The environment comes in as a function, so the lookup can
 * be replaced; process_environment wraps getenv.
 */
#include "app/endpoints.h"

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

#include <QHostAddress>
#include <QUrl>

#include "app/enrichment.h"
#include "app/online_endpoints.h"
#include "media/service_endpoints.h"
#include "util/logging.h"

namespace app {

namespace {

bool is_loopback(const QString& host) {
    if (host.compare("localhost", Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

std::string without_trailing_slash(std::string url) {
    while (url.ends_with('/')) {
        url.pop_back();
    }
    return url;
}

// A service of the enrichment: its clients take an https origin.
EndpointOverride enrichment_row(std::string_view service, std::string EnrichmentEndpoints::*member) {
    // The setter captures the member pointer and writes into the shared enrichment_endpoints()
    // object.
    return {service, EndpointOverride::Kind::HttpsOrigin, [member](std::string value) {
                enrichment_endpoints().*member = without_trailing_slash(std::move(value));
            }};
}

} // namespace

const std::vector<EndpointOverride>& endpoint_overrides() {
    // The static table is built on the first call and returned by reference afterwards.
    static const std::vector<EndpointOverride> table = {
        // Players catalogue, player icons and the presence images (every download is made over TLS).
        {"LIVE", EndpointOverride::Kind::HttpsBaseUrl,
         [](std::string value) { media::set_live_server_base_url(std::move(value)); }},
        // The news feed (its banners are full addresses in the feed).
        {"NEWS", EndpointOverride::Kind::HttpsBaseUrl,
         [](std::string value) { online_endpoints().news = without_trailing_slash(std::move(value)); }},
        // Anonymous usage reports.
        {"ANALYTICS", EndpointOverride::Kind::HttpsBaseUrl,
         [](std::string value) { online_endpoints().analytics = without_trailing_slash(std::move(value)); }},
        // The code host's API, asked for the latest release.
        {"RELEASES", EndpointOverride::Kind::HttpsBaseUrl,
         [](std::string value) { online_endpoints().releases = without_trailing_slash(std::move(value)); }},
        // The code host's raw files: the changelog document.
        {"CHANGELOG", EndpointOverride::Kind::HttpsBaseUrl,
         [](std::string value) { online_endpoints().changelog = without_trailing_slash(std::move(value)); }},
        // The content proxy that publishes the players' own covers, and the authority it is trusted by.
        {"QUORL", EndpointOverride::Kind::WebsocketUrl,
         [](std::string value) { media::set_content_proxy_address(std::move(value)); }},
        {"QUORL_CA", EndpointOverride::Kind::File,
         [](std::string value) { media::set_content_proxy_certificate_authority(std::move(value)); }},
        // The music services that complete what players report, and the conversion of animated covers.
        enrichment_row("TIDAL_API", &EnrichmentEndpoints::tidal_api),
        enrichment_row("TIDAL_AUTH", &EnrichmentEndpoints::tidal_auth),
        enrichment_row("DEEZER", &EnrichmentEndpoints::deezer),
        enrichment_row("SPOTIFY_API", &EnrichmentEndpoints::spotify_api),
        enrichment_row("SPOTIFY_ACCOUNTS", &EnrichmentEndpoints::spotify_accounts),
        enrichment_row("ITUNES", &EnrichmentEndpoints::itunes),
        enrichment_row("APPLE_MUSIC_API", &EnrichmentEndpoints::apple_music_api),
        enrichment_row("APPLE_MUSIC_WEB", &EnrichmentEndpoints::apple_music_web),
        enrichment_row("VIDEO", &EnrichmentEndpoints::video),
    };
    return table;
}

Environment process_environment() {
    // An unset variable gives nullopt; a variable set to an empty string gives an empty value,
    // which is_endpoint_value rejects.
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) {
            return std::nullopt;
        }
        return std::string(value);
    };
}

bool is_endpoint_value(EndpointOverride::Kind kind, const std::string& value) {
    if (value.empty()) {
        return false;
    }
    switch (kind) {
    case EndpointOverride::Kind::HttpsBaseUrl:
    case EndpointOverride::Kind::HttpsOrigin:
    case EndpointOverride::Kind::BaseUrl:
    case EndpointOverride::Kind::WebsocketUrl: {
        const QUrl url(QString::fromStdString(value), QUrl::StrictMode);
        // The strict parse rejects malformed input, and credentials, queries and fragments are
        // refused for every URL kind.
        if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() ||
            url.hasFragment()) {
            return false;
        }
        if (kind == EndpointOverride::Kind::HttpsOrigin) {
            // An origin must use https and have no path beyond a single "/".
            return url.scheme() == "https" && (url.path().isEmpty() || url.path() == "/");
        }
        if (kind == EndpointOverride::Kind::WebsocketUrl) {
            // wss is accepted for any host; plain ws only for a loopback host.
            return url.scheme() == "wss" || (url.scheme() == "ws" && is_loopback(url.host()));
        }
        // Plain http only for a server on this machine: anything further away is reached over TLS.
        return url.scheme() == "https" ||
               (kind == EndpointOverride::Kind::BaseUrl && url.scheme() == "http" && is_loopback(url.host()));
    }
    case EndpointOverride::Kind::File: {
        const std::filesystem::path path(value);
        std::error_code error;
        // The file must be absolute, regular and readable; the error_code overload makes a failed
        // status check count as false instead of throwing.
        return path.is_absolute() && std::filesystem::is_regular_file(path, error) &&
               ::access(path.c_str(), R_OK) == 0;
    }
    case EndpointOverride::Kind::Host: {
        const QUrl url("https://" + QString::fromStdString(value), QUrl::StrictMode);
        return url.isValid() && !url.host().isEmpty() && url.path().isEmpty() && url.userInfo().isEmpty() &&
               !url.hasQuery() && !url.hasFragment();
    }
    }
    return false;
}

void apply_endpoint_overrides(const Environment& environment) {
    for (const auto& row : endpoint_overrides()) {
        // For example, the DEEZER row reads CORVALA_ENDPOINT_DEEZER.
        const std::string variable = "CORVALA_ENDPOINT_" + std::string(row.service);
        const auto value = environment(variable);
        if (!value) {
            continue;
        }
        if (!is_endpoint_value(row.kind, *value)) {
            logging::warning() << "Ignoring " << variable << ": not a usable address";
            continue;
        }
        // The value is applied before it is logged, so the log line confirms an override that has
        // already taken effect.
        row.apply(*value);
        logging::info() << "Using " << *value << " for " << row.service << " (" << variable << ")";
    }
}

} // namespace app
