#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quorl/client.h"
#include "quorl/event_thread.h"
#include "quorl/messages.pb.h"
#include "support/http_server.h"
#include "support/quorl/test_certificates.h"
#include "support/wait.h"

class QWebSocket;
class QWebSocketServer;

namespace test::quorl {

// What the server says when a client has connected.
struct Greeting {
    bool send = true;   // false: a server that never greets
    bool twice = false; // a second Hello right after the first
    bool constraints = true;
    std::string client_id = "test-client-7";
    std::string secret = "connection-secret";
    std::uint64_t chunk_size = 1024;
    std::uint64_t max_content_size = 4 * 1024 * 1024;
    std::vector<std::string> accepted_content_types = {"image/png", "image/jpeg"};
    std::uint32_t cache_duration = 300;
};

// How one request was answered, as far as it has come.
struct Response {
    std::string path;
    bool empty = false; // an EmptyResponse
    std::optional<::quorl::ContentHeader> header;
    std::string data; // the chunks' bytes in order
    std::size_t chunks = 0;
    bool close_response = false;
    bool closed_by_server = false;
    bool lost = false; // its connection closed before the answer was complete
    const void* connection = nullptr;

    bool complete() const { return header.has_value() && data.size() == header->content_size(); }
    bool finished() const { return empty || close_response || complete() || lost; }
};

// The content-proxy server of the tests: a QWebSocketServer on 127.0.0.1 (TLS with a certificate of
// a CA made at run time, or plain), on a thread of its own. It checks the path "/v0", the Basic login
// and the user agent of every connection (a refused one is closed with a policy violation), greets
// as told, and checks every message of the client strictly: ids, sequence numbers, chunk sizes,
// totals and content types; every breach is recorded in violations(). Its HTTP front serves the
// published URLs: it verifies the signature with the connection's secret, asks the client for the
// content and returns the bytes.
class QuorlTestServer {
public:
    struct Options {
        bool secure = true;
        std::string login = "proxy-user:proxy-pass"; // the Basic login it accepts
        // The certificates to serve with; made fresh when absent.
        std::optional<TestCertificates> certificates;
    };

    QuorlTestServer();
    explicit QuorlTestServer(Options options);
    ~QuorlTestServer();

    QuorlTestServer(const QuorlTestServer&) = delete;
    QuorlTestServer& operator=(const QuorlTestServer&) = delete;

    // "wss://127.0.0.1:<port>/v0" ("ws://" when not secure).
    std::string address() const;
    const std::string& ca_certificate() const { return m_certificates.ca_certificate; }
    const std::string& login() const { return m_options.login; }
    // The HTTP front, the base_url of the greetings: "http://127.0.0.1:<port>".
    std::string public_base_url() const;

    // For the connections that follow.
    void greeting(Greeting greeting);
    Greeting current_greeting() const;

    int connections() const;                   // accepted connections so far
    int open_connections() const;              // accepted and still open
    std::vector<std::string> refusals() const; // why connections were refused
    std::vector<std::string> violations() const;
    bool wait_for_connections(int count, std::chrono::milliseconds timeout = default_timeout) const;
    bool wait_for_open(int count, std::chrono::milliseconds timeout = default_timeout) const;

    // On the newest open connection.
    void send(const ::quorl::ServerMessage& message);
    void send_raw(const std::string& bytes, bool as_text = false);
    // Several messages handed to the newest open connection in one go, so that the client cannot
    // close it (or open the next one) between them.
    void send_raw_together(const std::vector<std::string>& messages, bool as_text = false);
    // Sends a Request for `path` with a fresh id (or the given one) and returns the id.
    std::uint64_t request(const std::string& path, std::optional<std::uint64_t> id = std::nullopt);
    void success(std::uint64_t request_id);
    void request_closed(std::uint64_t request_id, const std::string& message);
    void close_message(const std::string& message);
    // Closes the newest connection from the server's side.
    void disconnect();

    std::optional<Response> response(std::uint64_t request_id) const;
    // Waits until the request was answered completely, empty or with a CloseResponse.
    std::optional<Response> wait_finished(std::uint64_t request_id,
                                          std::chrono::milliseconds timeout = default_timeout) const;
    // Waits until `predicate` holds for the response.
    bool wait_response(std::uint64_t request_id, const std::function<bool(const Response&)>& predicate,
                       std::chrono::milliseconds timeout = default_timeout) const;
    std::vector<::quorl::ClientMessage> received() const;

    // The URL under which the client publishes `path` in the current greeting.
    std::string signed_url(const std::string& path) const;

private:
    struct Connection;

    void run(std::function<void()> work) const;
    void on_new_connection();
    void on_message(Connection& connection, const std::string& bytes);
    void check(Connection& connection, const ::quorl::ClientMessage& message);
    void violation(const std::string& text);
    void send_on(QWebSocket* socket, const ::quorl::ServerMessage& message);
    QWebSocket* newest() const;
    void serve_http(const httplib::Request& request, httplib::Response& response);

    Options m_options;
    TestCertificates m_certificates;
    mutable ::quorl::EventThread m_events; // the server and its sockets live there
    QWebSocketServer* m_server = nullptr;
    HttpServer m_http;
    int m_port = 0;

    mutable std::mutex m_mutex; // guards everything below
    mutable std::condition_variable m_changed;
    Greeting m_greeting;
    std::vector<std::unique_ptr<Connection>> m_connections;
    int m_open = 0;
    std::vector<std::string> m_refusals;
    std::vector<std::string> m_violations;
    std::map<std::uint64_t, Response> m_responses;
    std::vector<::quorl::ClientMessage> m_received;
    std::uint64_t m_next_request_id = 100;
};

// Client options that trust the server's authority and log in with its login, with timings short
// enough for tests.
::quorl::ClientOptions client_options(const QuorlTestServer& server);

} // namespace test::quorl
