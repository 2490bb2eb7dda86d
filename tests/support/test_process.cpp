#include "support/test_process.h"

#include <cstdlib>
#include <thread>

#include <httplib.h>

#include <gmock/gmock.h>

#include "support/paths.h"

namespace test {

namespace {

// cpp-httplib is not built with the sanitizer, and keeps function-local statics (the regex that
// splits a client's address, the server's set of request methods). The first request initialises
// them on its own thread; later requests on other threads pass the initialisation guard without a
// call the sanitizer sees, and their reads look like races. One request through a server that is
// stopped and joined here, on the main thread, orders every later thread after those
// initialisations.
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

} // namespace

void prepare_test_process(int& argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    warm_up_http_library_statics();
    ::setenv("CORVALA_SOURCE_DIR", source_dir().c_str(), 0);
    ::setenv("CORVALA_BINARY_DIR", binary_dir().c_str(), 0);
}

} // namespace test
