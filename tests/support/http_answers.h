#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/http_server.h"
#include "support/wait.h"

// Answers for test::HttpServer routes that stand in for web services, and peers that misbehave.
namespace test {

// A fixed answer. Services send JSON with a charset parameter.
HttpServer::Handler answer(int status, std::string body,
                           std::string content_type = "application/json; charset=utf-8");

// A redirect to `location` with the given 3xx status and no body.
HttpServer::Handler redirect(int status, std::string location);

// Status 200 and a chunked body that never ends: one byte every `interval` until the client leaves.
HttpServer::Handler endless_body(std::chrono::milliseconds interval = std::chrono::milliseconds(20));

// Holds requests until opened, for slow services and requests caught in flight. A held request is
// released when the gate opens, or by itself after `default_timeout`, so that a server never outlives
// its test for long. The held requests share the gate's state, and a gate that goes opens itself,
// so the gate may go before its server and before its requests have left it.
class Gate {
public:
    Gate() = default;
    ~Gate();
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // Waits for the gate, then answers with `then`.
    HttpServer::Handler hold(HttpServer::Handler then);
    void open();
    // The number of requests that have reached the gate.
    bool wait_arrivals(int count, std::chrono::milliseconds timeout = default_timeout);

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool open = false;
        int arrivals = 0;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// A TCP listener on 127.0.0.1 that never accepts and never answers: connections complete in the
// kernel's queue and then hear nothing, over plain HTTP and TLS alike. With the handshake withheld,
// its queue is kept full, so that a connection is not even completed: the kernel drops the client's
// SYN until admit_and_drip() makes room.
class SilentServer {
public:
    enum class Handshake { Completes, Withheld };

    explicit SilentServer(Handshake handshake = Handshake::Completes);
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    // "<scheme>://127.0.0.1:<port>"
    std::string base_url(const std::string& scheme = "http") const;

    // After `delay`, makes room in the queue, so that the client's next SYN completes, accepts that
    // connection and answers 200 with a chunked body of one byte every 20 ms until the client leaves.
    void admit_and_drip(std::chrono::milliseconds delay);

private:
    int m_socket = -1;
    int m_port = -1;
    int m_filler = -1; // the connection that keeps a withheld queue full
    Signal m_stop;
    std::thread m_peer;
};

} // namespace test
