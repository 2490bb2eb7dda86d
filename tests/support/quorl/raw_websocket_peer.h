#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test::quorl {

// A websocket peer on plain TCP at 127.0.0.1, for what Qt's server cannot be told to do: answer the
// opening handshake with 401 and keep the connection open, or complete the handshake (optionally
// sending one binary message) and then fall silent, never answering a ping (Silent), or never
// reading again either (Deaf: what the client sends piles up in its own buffers, so that its close
// cannot finish). Serves on its own thread from construction to destruction; every connection
// stays open until destruction.
class RawWebsocketPeer {
public:
    enum class Mode { Unauthorized, Silent, Deaf };

    explicit RawWebsocketPeer(Mode mode, std::string first_message = {});
    ~RawWebsocketPeer();

    RawWebsocketPeer(const RawWebsocketPeer&) = delete;
    RawWebsocketPeer& operator=(const RawWebsocketPeer&) = delete;

    // "ws://127.0.0.1:<port>/v0"
    std::string address() const;
    // Opening handshakes received so far.
    int handshakes() const;
    // Bytes received after the handshakes (pings and frames), over all connections.
    std::size_t frames_received() const;

private:
    void serve();

    Mode m_mode;
    std::string m_first_message;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex; // guards everything below
    std::vector<int> m_clients;
    std::vector<int> m_deaf_clients; // handshake done in Deaf mode: never read again
    int m_handshakes = 0;
    std::size_t m_frame_bytes = 0;
};

} // namespace test::quorl
