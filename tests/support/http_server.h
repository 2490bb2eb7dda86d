#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace test {

// An HTTP server on 127.0.0.1 on a free port, serving from its own thread from construction to
// destruction. Tests register handlers by method and path pattern (a regular expression matched
// against the whole path) at any time; the latest matching registration answers, others get 404.
// Every request is recorded before it is handled. With TLS it presents a certificate of the
// process's test authority (support/test_ca.h), which clients trust through SSL_CERT_FILE.
class HttpServer {
public:
    enum class Transport { Plain, Tls };

    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    struct RecordedRequest {
        std::string method;
        std::string path;
        std::string target; // path with its query, as sent
        httplib::Headers headers;
        httplib::Params params;
        std::string body;

        std::string header(const std::string& name) const;
    };

    explicit HttpServer(Transport transport = Transport::Plain);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    void on(const std::string& method, const std::string& path_pattern, Handler handler);
    void get(const std::string& path_pattern, Handler handler) {
        on("GET", path_pattern, std::move(handler));
    }
    void post(const std::string& path_pattern, Handler handler) {
        on("POST", path_pattern, std::move(handler));
    }

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>", or "https://..." with TLS
    std::string base_url() const;

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;
    void clear_requests();

private:
    struct Route {
        std::string method;
        std::regex pattern;
        Handler handler;
    };

    void dispatch(const httplib::Request& request, httplib::Response& response);

    std::unique_ptr<httplib::Server> m_server;
    Transport m_transport;
    int m_port = -1;
    std::thread m_thread;
    mutable std::mutex m_mutex; // guards m_routes and m_requests
    std::vector<Route> m_routes;
    std::vector<RecordedRequest> m_requests;
};

} // namespace test
