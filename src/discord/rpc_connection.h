#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "discord/base_connection.h"
#include "discord/json_document.h"

namespace discord {

enum class Opcode : std::uint32_t {
    Handshake = 0,
    Frame = 1,
    Close = 2,
    Ping = 3,
    Pong = 4,
};

// One frame on the wire: opcode and payload length in the machine's byte order, then the JSON.
struct MessageFrame {
    static constexpr std::size_t max_size = 64 * 1024;
    static constexpr std::size_t header_size = 8;
    static constexpr std::size_t max_payload = max_size - header_size;

    std::uint32_t opcode = 0;
    std::uint32_t length = 0;
    char message[max_payload];
};
static_assert(sizeof(MessageFrame) == MessageFrame::max_size);

// Frames JSON messages over a BaseConnection: handshake, ping and pong, Discord's close frames,
// and the reassembly of frames that arrive in pieces. Not locked: one thread uses an instance at
// a time (the IPC I/O thread for the program's one instance).
class RpcConnection {
public:
    enum class State : std::uint32_t {
        Disconnected = 0,
        SentHandshake = 1,
        Connected = 3,
    };

    // Called on the using thread when Discord has answered the handshake, with its READY message.
    using ConnectCallback = void (*)(JsonDocument& ready);
    // Called on the using thread when a connection that had sent its handshake ends.
    using DisconnectCallback = void (*)(int code, const char* message);

    static constexpr int error_pipe_closed = 1;
    static constexpr int error_read_corrupt = 2;
    static constexpr int error_handshake_timeout = 3;

    // The program's one instance, with the application id stored (a null id keeps the stored one).
    static RpcConnection* Create(const char* application_id);
    // Closes the instance and clears the caller's pointer.
    static void Destroy(RpcConnection*& connection);

    explicit RpcConnection(BaseConnection* connection);
    RpcConnection(const RpcConnection&) = delete;
    RpcConnection& operator=(const RpcConnection&) = delete;

    void set_application_id(const char* application_id) noexcept;
    void set_callbacks(ConnectCallback on_connect, DisconnectCallback on_disconnect) noexcept;
    BaseConnection* base() const noexcept { return m_connection; }

    // Advances the connection by one step: connect and send the handshake, or read its answer.
    void Open();
    // Reports the disconnect (when the handshake had been sent) and closes the socket.
    void Close();
    // Records the error that the disconnect reports, then closes.
    void close_with_error(int code, const char* message) noexcept;
    // Sends one frame with opcode 1. A failed send closes the connection.
    bool Write(const void* data, std::size_t length);
    // Receives until a frame with opcode 1 is complete (true, `message` filled; its strings point
    // into this connection and stay valid until the next Read) or nothing more can be read now.
    bool Read(JsonDocument& message);

    // Any thread may ask; the answer may be stale by the time it is used.
    State state() const noexcept { return m_state.load(std::memory_order_acquire); }
    bool IsOpen() const noexcept { return state() == State::Connected; }
    int last_error_code() const noexcept { return m_last_error_code; }
    const char* last_error_message() const noexcept { return m_last_error_message; }

private:
    enum class Fill { Complete, Pending, Closed };

    Fill fill(std::size_t target);

    BaseConnection* m_connection;
    std::atomic<State> m_state{State::Disconnected};
    ConnectCallback m_on_connect = nullptr;
    DisconnectCallback m_on_disconnect = nullptr;
    char m_application_id[64] = {};
    int m_last_error_code = 0;
    char m_last_error_message[256] = {};
    MessageFrame m_send_frame;
    // Bytes of the frame being received; kept across calls until the frame is complete.
    MessageFrame m_receive_frame;
    std::size_t m_received = 0;
};

// The process id sent with every activity.
int GetProcessId() noexcept;

} // namespace discord
