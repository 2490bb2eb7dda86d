/*
 * Runs a cpp-httplib server on a loopback port in a background thread and sends every request
 * through one dispatcher, which records it and picks a handler from routes that tests may add at
 * any time. The constructor registers a catch-all pattern for six methods, binds, starts listening
 * and waits until the server reports running; the destructor stops and joins that thread. m_mutex
 * guards the route list and the request record, which test threads and server threads touch
 * concurrently.
 */
#include "support/http_server.h"

#include <stdexcept>

#include "support/test_ca.h"
#include "support/wait.h"

namespace test {

std::string HttpServer::RecordedRequest::header(const std::string& name) const {
    // An absent header yields an empty string, the same as a header sent empty; with repeated
    // headers the first one find() reaches is returned.
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

namespace {

std::unique_ptr<httplib::Server> make_server(HttpServer::Transport transport) {
    if (transport == HttpServer::Transport::Plain) {
        return std::make_unique<httplib::Server>();
    }
    const auto& authority = TestCertificateAuthority::instance();
    return std::make_unique<httplib::SSLServer>(authority.server_certificate(), authority.server_key());
}

} // namespace

HttpServer::HttpServer(Transport transport) : m_server(make_server(transport)), m_transport(transport) {
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        dispatch(request, response);
    };
    // ".*" matches every path, so each request of these six methods reaches dispatch(), which does
    // the real routing.
    m_server->Get(".*", handler);
    m_server->Post(".*", handler);
    m_server->Put(".*", handler);
    m_server->Patch(".*", handler);
    m_server->Delete(".*", handler);
    m_server->Options(".*", handler);

    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) {
        throw std::runtime_error("HttpServer: cannot bind to 127.0.0.1");
    }
    // listen_after_bind() blocks this thread until stop() is called.
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // stop() is lost on a server that has not started listening yet.
    if (!wait_until([this] { return m_server->is_running(); })) {
        m_server->stop();
        m_thread.detach();
        throw std::runtime_error("HttpServer: the server did not start");
    }
}

HttpServer::~HttpServer() {
    m_server->stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void HttpServer::on(const std::string& method, const std::string& path_pattern, Handler handler) {
    std::lock_guard lock(m_mutex);
    // Routes are only appended; dispatch() searches from the back, so a later registration for the
    // same method and path overrides an earlier one.
    m_routes.push_back(Route{method, std::regex(path_pattern), std::move(handler)});
}

std::string HttpServer::base_url() const {
    return std::string(m_transport == Transport::Tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

std::vector<HttpServer::RecordedRequest> HttpServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t HttpServer::request_count() const {
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

void HttpServer::clear_requests() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

void HttpServer::dispatch(const httplib::Request& request, httplib::Response& response) {
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        // Every request is recorded before the route search, including those that end in 404.
        m_requests.push_back(RecordedRequest{request.method, request.path, request.target, request.headers,
                                             request.params, request.body});
        for (auto it = m_routes.rbegin(); it != m_routes.rend(); ++it) {
            // regex_match must cover the whole path, without the query. With GET "/a.*" then GET
            // "/ab" registered, GET /ab gets the second, GET /ac the first and POST /ab gets 404.
            if (it->method == request.method && std::regex_match(request.path, it->pattern)) {
                handler = it->handler;
                break;
            }
        }
    }
    if (!handler) {
        response.status = 404;
        return;
    }
    // The handler is copied under the lock and called outside it, so it may call on() or
    // requests() without deadlock and a slow handler does not stall other requests.
    handler(request, response);
}

} // namespace test
