#include "support/sanitizers.h"

#include <thread>

#include <httplib.h>

namespace test {

void warm_up_http_library_statics() {
#if defined(__SANITIZE_THREAD__)
    httplib::Server server;
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("warm", "text/plain");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    // Bound means listening: the requests wait in the backlog until the loop accepts them.
    std::thread listener([&server] { server.listen_after_bind(); });
    {
        httplib::Client client("http://127.0.0.1:" + std::to_string(port));
        client.Get("/", {{"Range", "bytes=0-1"}});
        client.Post("/", "{}", "application/json");
    }
    server.stop();
    listener.join();
#endif
}

} // namespace test
