#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include <QAbstractSocket>
#include <QList>
#include <QSslError>

#include "quorl/event_thread.h"
#include "quorl/websocket/client.h"

class QTimer;
class QWebSocket;

namespace quorl::websocket {

// The websocket client on Qt WebSockets. Its socket and timers live on a thread of their own (the
// transport thread), where every socket event, timer and callback runs; other threads reach them
// only through queued tasks, so no call into it waits for that thread except terminate() and the
// destructor.
//
// Reconnects: after a disconnect of a started client the next attempt waits 0 ms, then
// reconnect_delay, then twice the previous delay up to max_reconnect_delay. The sequence starts
// over once a connection has answered a heartbeat, or on stop(), so that a server that accepts
// the handshake and then fails the session at once is not hammered.
class ClientImpl final : public BaseClient {
public:
    ClientImpl(const std::string& address, const WebsocketOptions& options);
    ~ClientImpl() override;

    std::int64_t send_binary(const char* data, std::size_t size) override;
    std::int64_t send_text(const char* data, std::size_t size) override;

protected:
    void internal_start() override;
    void internal_stop() override;
    void internal_terminate() override;
    void internal_restart() override;

private:
    // Transport thread only, from here on.
    void send_ping();
    void reconnect();
    void internal_open();
    void on_connected();
    void on_disconnected();
    void deliver_message(const std::string& message, const char* slot);
    void on_error(QAbstractSocket::SocketError error);
    void on_state(QAbstractSocket::SocketState state);
    void on_ssl_errors(const QList<QSslError>& errors);
    void on_pong();
    void on_deadline();

    // Closes a connected socket normally (aborting it when the server does not finish the close
    // within the connect timeout) and aborts any other.
    void close_socket();
    void refuse_to_open();
    std::chrono::milliseconds next_reconnect_delay();
    std::chrono::milliseconds connect_timeout() const;
    void run_on_transport(std::function<void()> work, bool wait);
    // Queues a send for the current connection: the byte count, or 0 when not connected.
    std::int64_t queue_send(std::size_t size, std::function<void(QWebSocket&)> send);
    void teardown();

    EventThread m_transport;
    QWebSocket* m_socket;
    QTimer* m_reconnect_timer;
    QTimer* m_heartbeat_timer;
    // Bounds an opening handshake and a normal close: QWebSocket has no timeout of its own.
    QTimer* m_deadline_timer;

    std::chrono::milliseconds m_current_reconnect_delay{0};
    std::uint64_t m_reconnect_attempts = 0;
    std::int64_t m_last_ping_time = 0; // steady-clock nanoseconds
    std::int64_t m_last_pong_time = 0;
    bool m_reopen_now = false;        // the heartbeat dropped the connection: open again at once
    bool m_restart_requested = false; // restart() closed the connection: open again by the rule
    bool m_dropping_for_open = false; // internal_open aborts a closing socket: no attempt follows that
    std::uint64_t m_open_serial = 0;  // counts openings, so that a deferred abort hits its own
    // Counts established connections; a send carries the number it was meant for. Written on the
    // transport thread before m_connected is set, read by senders before they read m_connected.
    std::atomic<std::uint64_t> m_connection_number{0};
};

} // namespace quorl::websocket
