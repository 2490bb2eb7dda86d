/*
 * Runs the client side of Discord's framed IPC protocol over a BaseConnection. Open is called
 * again and again: a call from Disconnected opens the socket and sends the handshake, and later
 * calls read until the READY dispatch moves the state to Connected. Read and Write wrap the JSON
 * in an 8-byte header, answer pings by themselves, and turn close frames and bad frames into a
 * Close that reports the recorded error. The state is atomic so other threads can read it, while
 * the frames and counters belong to the one using thread.
 */
#include "discord/rpc_connection.h"

#include <cstring>

#include <unistd.h>

#include "discord/fixed_text.h"
#include "discord/serialization.h"

namespace discord {
namespace {

constexpr int handshake_version = 1;

} // namespace

int GetProcessId() noexcept {
    return static_cast<int>(::getpid());
}

RpcConnection* RpcConnection::Create(const char* application_id) {
    // A function-local static, so every call returns the same instance and only replaces its base
    // connection and, for a non-null id, its application id.
    static RpcConnection connection(nullptr);
    connection.m_connection = BaseConnection::Create();
    connection.set_application_id(application_id);
    return &connection;
}

void RpcConnection::Destroy(RpcConnection*& connection) {
    if (connection != nullptr) {
        connection->Close();
        BaseConnection::Destroy(connection->m_connection);
    }
    connection = nullptr;
}

RpcConnection::RpcConnection(BaseConnection* connection) : m_connection(connection) {}

void RpcConnection::set_application_id(const char* application_id) noexcept {
    if (application_id != nullptr) {
        copy_text(m_application_id, application_id);
    }
}

void RpcConnection::set_callbacks(ConnectCallback on_connect, DisconnectCallback on_disconnect) noexcept {
    m_on_connect = on_connect;
    m_on_disconnect = on_disconnect;
}

void RpcConnection::Open() {
    const State current = state();
    if (current == State::Connected) {
        return;
    }

    // With the handshake sent, each call reads at most one message frame. Anything other than the
    // READY dispatch is dropped, and the state stays SentHandshake unless Read closed the
    // connection.
    if (current == State::SentHandshake) {
        JsonDocument message;
        if (Read(message) && equals(get_string(message, "cmd"), "DISPATCH") &&
            equals(get_string(message, "evt"), "READY")) {
            m_state.store(State::Connected, std::memory_order_release);
            if (m_on_connect != nullptr) {
                m_on_connect(message);
            }
        }
        return;
    }

    if (m_connection == nullptr || !m_connection->Open()) {
        return;
    }
    // A fresh socket starts with no partial frame, so bytes left from an earlier connection are
    // never taken for a header.
    m_received = 0;
    m_send_frame.opcode = static_cast<std::uint32_t>(Opcode::Handshake);
    m_send_frame.length = static_cast<std::uint32_t>(JsonWriteHandshakeObj(
        m_send_frame.message, MessageFrame::max_payload, handshake_version, m_application_id));
    if (m_connection->Write(&m_send_frame, MessageFrame::header_size + m_send_frame.length)) {
        m_state.store(State::SentHandshake, std::memory_order_release);
    } else {
        // The state is still Disconnected here, so this Close fires no disconnect callback.
        Close();
    }
}

void RpcConnection::Close() {
    // Exchanging the state makes the report happen once, because a second Close finds Disconnected
    // and skips the callback. The error code and message are not cleared and stay as last set.
    const State previous = m_state.exchange(State::Disconnected, std::memory_order_acq_rel);
    if (m_connection != nullptr) {
        m_connection->Close();
    }
    m_received = 0;
    if (m_on_disconnect != nullptr && (previous == State::SentHandshake || previous == State::Connected)) {
        m_on_disconnect(m_last_error_code, m_last_error_message);
    }
}

bool RpcConnection::Write(const void* data, std::size_t length) {
    // Data longer than the payload area is cut to max_payload bytes rather than refused.
    if (length > MessageFrame::max_payload) {
        length = MessageFrame::max_payload;
    }
    m_send_frame.opcode = static_cast<std::uint32_t>(Opcode::Frame);
    m_send_frame.length = static_cast<std::uint32_t>(length);
    std::memcpy(m_send_frame.message, data, length);
    if (m_connection == nullptr || !m_connection->Write(&m_send_frame, MessageFrame::header_size + length)) {
        Close();
        return false;
    }
    return true;
}

void RpcConnection::close_with_error(int code, const char* message) noexcept {
    m_last_error_code = code;
    copy_text(m_last_error_message, message);
    Close();
}

RpcConnection::Fill RpcConnection::fill(std::size_t target) {
    auto* bytes = reinterpret_cast<char*>(&m_receive_frame);
    while (m_received < target) {
        // An empty result means the read failed, and zero means nothing is waiting. A failure with
        // no bytes held means the pipe closed between frames; with some bytes held, a frame was
        // cut short.
        const auto received = m_connection->Read(bytes + m_received, target - m_received);
        if (!received) {
            if (m_received == 0) {
                close_with_error(error_pipe_closed, "Pipe closed");
            } else {
                close_with_error(error_read_corrupt, "Partial data in frame");
            }
            return Fill::Closed;
        }
        if (*received == 0) {
            return Fill::Pending;
        }
        m_received += *received;
    }
    return Fill::Complete;
}

bool RpcConnection::Read(JsonDocument& message) {
    for (;;) {
        const State current = state();
        if ((current != State::SentHandshake && current != State::Connected) || m_connection == nullptr) {
            return false;
        }
        // m_received survives a Pending return, so a later call finds the header already complete
        // and goes on with the payload.
        if (fill(MessageFrame::header_size) != Fill::Complete) {
            return false;
        }
        // The payload and the zero put after it must fit the frame, whatever the length claims.
        const std::size_t length = m_receive_frame.length;
        // For example, a claimed length of 65528 would put the zero one byte past the 65528-byte
        // payload area.
        if (length >= MessageFrame::max_payload) {
            close_with_error(error_read_corrupt, "Bad ipc frame");
            return false;
        }
        if (fill(MessageFrame::header_size + length) != Fill::Complete) {
            return false;
        }
        m_received = 0;
        m_receive_frame.message[length] = '\0';

        switch (static_cast<Opcode>(m_receive_frame.opcode)) {
        case Opcode::Frame:
            message.parse_in_place(m_receive_frame.message);
            return true;
        case Opcode::Close:
            message.parse_in_place(m_receive_frame.message);
            m_last_error_code = get_int(message, "code");
            copy_text(m_last_error_message, get_string(message, "message"));
            Close();
            return false;
        case Opcode::Ping:
            // The ping is answered with the same payload under the Pong opcode, and then the loop
            // reads on.
            m_receive_frame.opcode = static_cast<std::uint32_t>(Opcode::Pong);
            if (!m_connection->Write(&m_receive_frame, MessageFrame::header_size + length)) {
                Close();
                return false;
            }
            break;
        case Opcode::Pong:
            break;
        case Opcode::Handshake:
        default:
            // A handshake or an unknown opcode from the other side ends the connection as corrupt.
            close_with_error(error_read_corrupt, "Bad ipc frame");
            return false;
        }
    }
}

} // namespace discord
