/*
 * Builds handlers for HttpServer routes, plus a raw-socket listener that misbehaves on purpose.
 * answer, redirect and endless_body return lambdas that capture their arguments by value, so a
 * route keeps working after the call that made it has returned. Gate gives its shared State to
 * every handler it holds, so that open() from the test, the destructor and each handler's own
 * timeout all meet on one mutex and condition variable. SilentServer binds a loopback port and may
 * plug its accept queue with its own connection; admit_and_drip() later drains that queue on a
 * thread that the destructor stops and joins.
 */
#include "support/http_answers.h"

#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test {

HttpServer::Handler answer(int status, std::string body, std::string content_type) {
    return [status, body = std::move(body),
            content_type = std::move(content_type)](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        // set_content also sets the Content-Type header, so an empty type takes the other branch
        // and the body goes out with no Content-Type at all.
        if (!content_type.empty()) {
            response.set_content(body, content_type.c_str());
        } else {
            response.body = body;
        }
    };
}

HttpServer::Handler redirect(int status, std::string location) {
    return [status, location = std::move(location)](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_header("Location", location);
    };
}

HttpServer::Handler endless_body(std::chrono::milliseconds interval) {
    return [interval](const httplib::Request&, httplib::Response& response) {
        response.status = 200;
        response.set_chunked_content_provider("application/json",
                                              [interval](std::size_t, httplib::DataSink& sink) {
                                                  // httplib calls the provider again each time it
                                                  // returns true, so the body grows by one space per
                                                  // interval for as long as the client reads; a gone
                                                  // client or a failed write returns false and ends
                                                  // the stream.
                                                  if (!sink.is_writable() || !sink.write(" ", 1)) {
                                                      return false;
                                                  }
                                                  // Pacing of the peer, not a wait of the test.
                                                  std::this_thread::sleep_for(interval);
                                                  return true;
                                              });
    };
}

// Opening here releases any request still held, so a server thread does not sit out
// default_timeout for a gate that no longer exists.
Gate::~Gate() {
    open();
}

HttpServer::Handler Gate::hold(HttpServer::Handler then) {
    // The lambda captures the shared state, not `this`, so a held request stays valid when the
    // Gate is destroyed before it is released.
    return [state = m_state, then = std::move(then)](const httplib::Request& request,
                                                     httplib::Response& response) {
        {
            std::unique_lock lock(state->mutex);
            // The arrival is counted and announced before waiting, so wait_arrivals() sees a
            // request while it is still held. The wait ends at once if the gate is already open,
            // and after default_timeout whether or not it opened.
            ++state->arrivals;
            state->cv.notify_all();
            state->cv.wait_for(lock, default_timeout, [&] { return state->open; });
        }
        // `then` runs after the lock is released, so a slow answer blocks neither other arrivals
        // nor open().
        then(request, response);
    };
}

void Gate::open() {
    std::lock_guard lock(m_state->mutex);
    m_state->open = true;
    m_state->cv.notify_all();
}

// Arrivals are never reset, so the count is cumulative: after three requests, wait_arrivals(2)
// returns true at once.
bool Gate::wait_arrivals(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_state->mutex);
    return m_state->cv.wait_for(lock, timeout, [&] { return m_state->arrivals >= count; });
}

SilentServer::SilentServer(Handshake handshake) {
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        throw std::runtime_error("SilentServer: socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname() reads back into `address` for
    // m_port and the filler's connect().
    address.sin_port = 0;
    socklen_t length = sizeof address;
    // A backlog of 0 holds one connection: the filler.
    if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_socket, handshake == Handshake::Withheld ? 0 : 64) != 0 ||
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(m_socket);
        throw std::runtime_error("SilentServer: cannot listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    if (handshake == Handshake::Withheld) {
        // The filler connects to the listener's own address and sits unaccepted in the queue,
        // taking the one place the zero backlog leaves.
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_filler < 0 || ::connect(m_filler, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("SilentServer: cannot fill the queue");
        }
    }
}

SilentServer::~SilentServer() {
    // Stop is signalled first, so a peer thread waiting out its delay or between drips returns;
    // the socket is closed only after the join, so its descriptor cannot be reused while the
    // thread may still accept on it.
    m_stop.notify();
    ::shutdown(m_socket, SHUT_RDWR); // wakes a pending accept
    if (m_peer.joinable()) {
        m_peer.join();
    }
    ::close(m_socket);
    if (m_filler >= 0) {
        ::close(m_filler);
    }
}

void SilentServer::admit_and_drip(std::chrono::milliseconds delay) {
    m_peer = std::thread([this, delay] {
        if (m_stop.wait(delay)) {
            return;
        }
        // The oldest queued connection is taken and closed, freeing the place the filler held; the
        // second accept then waits for the client's next connection.
        const int queued = ::accept(m_socket, nullptr, nullptr);
        if (queued >= 0) {
            ::close(queued);
        }
        const int client = ::accept(m_socket, nullptr, nullptr);
        if (client < 0) {
            return;
        }
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
        bool open = ::send(client, head.data(), head.size(), MSG_NOSIGNAL) >= 0;
        while (open && !m_stop.wait(std::chrono::milliseconds(20))) {
            // Each send is one chunk of size 1 holding a space, six bytes in all, and no closing
            // zero-size chunk is ever sent. MSG_NOSIGNAL turns a closed client into a failed send
            // instead of SIGPIPE, which ends the loop.
            open = ::send(client, "1\r\n \r\n", 6, MSG_NOSIGNAL) >= 0;
        }
        ::close(client);
    });
}

std::string SilentServer::base_url(const std::string& scheme) const {
    // The scheme only changes the prefix; the listener answers nothing under either.
    return scheme + "://127.0.0.1:" + std::to_string(m_port);
}

} // namespace test
