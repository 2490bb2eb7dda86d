#pragma once

#include <string>

namespace app {

// The base addresses (https, without a trailing "/") of the online services: the production values
// unless the environment points them elsewhere (endpoints.h). Set at start-up; each application
// reads them when it builds its services. Main thread.
struct OnlineEndpoints {
    std::string news;      // the news feed
    std::string analytics; // anonymous usage reports
    std::string releases;  // the code host's REST API: the latest release
    std::string changelog; // the code host's raw-file server: the changelog document
};

OnlineEndpoints& online_endpoints();

} // namespace app
