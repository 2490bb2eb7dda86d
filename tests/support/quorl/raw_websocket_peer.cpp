/*
 * Accepts TCP connections on a loopback port and speaks just enough of the websocket opening
 * handshake to play a server that misbehaves. The constructor binds and listens, then starts
 * serve() on its own thread. serve() polls the listener and every client in m_clients, collects
 * each client's opening request up to the blank line that ends it, and then answers with 401, or
 * with 101 and an optional binary frame. m_clients and the request buffers inside serve() share
 * the same indices; Deaf clients move to m_deaf_clients and are no longer polled. The destructor
 * stops and joins the thread before it closes any socket.
 */
#include "support/quorl/raw_websocket_peer.h"

#include <algorithm>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "util/encoding.h"

namespace test::quorl {

namespace {

// Loops because send may take only part of the buffer, and MSG_NOSIGNAL turns a closed peer into
// an error instead of SIGPIPE. Returns false on the first failed or zero-length send.
bool send_all(int socket, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const auto count = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

// Returns the text after "name: " up to the end of that line, or an empty string when the header
// is absent; the match is case-sensitive and takes the first occurrence.
std::string header_value(const std::string& request, const std::string& name) {
    const auto at = request.find(name + ": ");
    if (at == std::string::npos) {
        return {};
    }
    const auto start = at + name.size() + 2;
    return request.substr(start, request.find("\r\n", start) - start);
}

// The Sec-WebSocket-Accept value: the SHA-1 of the client's key with the handshake's fixed suffix
// appended, then base64-encoded.
std::string accept_key(const std::string& key) {
    const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return util::base64_encode(std::string(reinterpret_cast<const char*>(digest), sizeof(digest)));
}

// One unmasked binary frame, as a server sends it.
std::string binary_frame(const std::string& payload) {
    // Example: a 300-byte payload gives 0x82, 126, 0x01, 0x2C, then the payload; 0x82 marks a
    // final frame with the binary opcode and sets no mask bit.
    std::string frame;
    frame += static_cast<char>(0x82);
    if (payload.size() < 126) {
        frame += static_cast<char>(payload.size());
    } else {
        frame += static_cast<char>(126);
        frame += static_cast<char>((payload.size() >> 8) & 0xff);
        frame += static_cast<char>(payload.size() & 0xff);
    }
    return frame + payload;
}

} // namespace

RawWebsocketPeer::RawWebsocketPeer(Mode mode, std::string first_message)
    : m_mode(mode),
      m_first_message(std::move(first_message)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname reads back after bind.
    address.sin_port = 0;
    if (mode == Mode::Deaf && m_listener >= 0) {
        // Accepted connections inherit it: little is taken in before the client's writes back up.
        const int size = 4096;
        ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    }
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_listener, 8) != 0) {
        throw std::runtime_error("raw websocket peer: cannot listen");
    }
    socklen_t length = sizeof(address);
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, once the listener and m_port are set, because serve() uses the listener from
    // its first round.
    m_thread = std::thread([this] { serve(); });
}

RawWebsocketPeer::~RawWebsocketPeer() {
    // The thread must be joined before any descriptor is closed, or serve() could poll or read a
    // number that is already closed or reused.
    m_stop.store(true);
    m_thread.join();
    ::close(m_listener);
    std::lock_guard lock(m_mutex);
    for (const int client : m_clients) {
        ::close(client);
    }
    for (const int client : m_deaf_clients) {
        ::close(client);
    }
}

std::string RawWebsocketPeer::address() const {
    return "ws://127.0.0.1:" + std::to_string(m_port) + "/v0";
}

int RawWebsocketPeer::handshakes() const {
    std::lock_guard lock(m_mutex);
    return m_handshakes;
}

std::size_t RawWebsocketPeer::frames_received() const {
    std::lock_guard lock(m_mutex);
    return m_frame_bytes;
}

void RawWebsocketPeer::serve() {
    // requests[i] belongs to m_clients[i]; every insert and erase below is made on both together.
    std::vector<std::string> requests; // partial opening requests, per client in m_clients order
    while (!m_stop.load()) {
        // Rebuilt every round from a copy taken under the lock, so that poll runs without holding
        // it.
        std::vector<pollfd> fds{{m_listener, POLLIN, 0}};
        std::vector<int> clients;
        {
            std::lock_guard lock(m_mutex);
            clients = m_clients;
        }
        for (const int client : clients) {
            fds.push_back({client, POLLIN, 0});
        }
        // The 20 ms timeout bounds how long a stop request waits; a timeout or an error just
        // starts the next round.
        if (::poll(fds.data(), fds.size(), 20) <= 0) {
            continue;
        }
        if (fds[0].revents & POLLIN) {
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client >= 0) {
                std::lock_guard lock(m_mutex);
                m_clients.push_back(client);
                requests.emplace_back();
            }
        }
        // Entries from 1 on follow the snapshot, so a client accepted in this round is first
        // polled in the next one.
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            char buffer[4096];
            const auto count = ::recv(fds[i].fd, buffer, sizeof(buffer), 0);
            if (count <= 0) {
                // Closed by the client: forget it (its number may be reused).
                std::lock_guard lock(m_mutex);
                const auto it = std::find(m_clients.begin(), m_clients.end(), fds[i].fd);
                if (it != m_clients.end()) {
                    requests.erase(requests.begin() + (it - m_clients.begin()));
                    m_clients.erase(it);
                }
                ::close(fds[i].fd);
                continue;
            }
            // The position in m_clients selects the client's request buffer; only this thread
            // changes m_clients, so the descriptor is still there.
            std::size_t index = 0;
            {
                std::lock_guard lock(m_mutex);
                index = static_cast<std::size_t>(std::find(m_clients.begin(), m_clients.end(), fds[i].fd) -
                                                 m_clients.begin());
            }
            std::string& request = requests[index];
            // A buffer that already holds the blank line means the handshake is done, so later
            // bytes are only counted.
            if (request.find("\r\n\r\n") != std::string::npos) {
                std::lock_guard lock(m_mutex);
                m_frame_bytes += static_cast<std::size_t>(count);
                continue; // after the handshake: read and ignore, pings included
            }
            request.append(buffer, static_cast<std::size_t>(count));
            // The request is not complete yet: wait for more bytes.
            if (request.find("\r\n\r\n") == std::string::npos) {
                continue;
            }
            {
                std::lock_guard lock(m_mutex);
                ++m_handshakes;
            }
            // The connection stays open after the 401, and anything the client sends afterwards is
            // counted as frame bytes.
            if (m_mode == Mode::Unauthorized) {
                send_all(fds[i].fd,
                         "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n");
            } else {
                send_all(fds[i].fd,
                         "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: " +
                             accept_key(header_value(request, "Sec-WebSocket-Key")) + "\r\n\r\n");
                if (!m_first_message.empty()) {
                    send_all(fds[i].fd, binary_frame(m_first_message));
                }
                // Deaf: dropped from the polled list so nothing is read again, yet kept open until
                // destruction.
                if (m_mode == Mode::Deaf) {
                    std::lock_guard lock(m_mutex);
                    requests.erase(requests.begin() + static_cast<std::ptrdiff_t>(index));
                    m_clients.erase(m_clients.begin() + static_cast<std::ptrdiff_t>(index));
                    m_deaf_clients.push_back(fds[i].fd);
                }
            }
        }
    }
}

} // namespace test::quorl
