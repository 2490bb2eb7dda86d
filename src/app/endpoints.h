#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// One service whose address the environment variable CORVALA_ENDPOINT_<SERVICE> can replace, so that
// the real program can be pointed at test servers. The production address is the default; a value
// that is not of the row's kind is logged and ignored.
struct EndpointOverride {
    enum class Kind {
        // "https://host[:port][/path]", or "http://" for a server on the machine itself.
        BaseUrl,
        // "https://host[:port][/path]" alone: services that are never fetched in the clear.
        HttpsBaseUrl,
        // "https://host[:port]" without a path: services whose clients take an origin alone.
        HttpsOrigin,
        // A host name, optionally with ":port".
        Host,
        // "wss://host[:port][/path]", or "ws://" for a server on the machine itself.
        WebsocketUrl,
        // The absolute path of a file that can be read.
        File,
    };

    std::string_view service;
    Kind kind;
    std::function<void(std::string value)> apply;
};

// Every service that can be pointed elsewhere.
const std::vector<EndpointOverride>& endpoint_overrides();

using Environment = std::function<std::optional<std::string>(const std::string& name)>;
Environment process_environment();

// Applies every override the environment sets, logging each. Main thread, at start-up.
void apply_endpoint_overrides(const Environment& environment = process_environment());

// Whether `value` is an address of that kind (see EndpointOverride::Kind).
bool is_endpoint_value(EndpointOverride::Kind kind, const std::string& value);

} // namespace app
