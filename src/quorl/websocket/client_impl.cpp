/*
 * Runs one websocket connection on Qt WebSockets, handling every socket event, timer and callback
 * on the transport thread. Public calls (start, stop, restart, terminate and the sends) post work
 * to that thread; only terminate and the destructor wait for it. internal_open builds the request
 * (headers, Basic credentials, an optional single trusted authority) and arms the deadline timer.
 * on_connected raises the connection number, starts the heartbeat and runs the open callback.
 * on_disconnected runs the close callback and then reopens at once, schedules a delayed reconnect
 * or does nothing; a heartbeat tick with the last ping unanswered drops the connection, and a pong
 * resets the reconnect sequence.
 */
#include "quorl/websocket/client_impl.h"

#include <QFile>
#include <QHostAddress>
#include <QMetaEnum>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include "util/encoding.h"

namespace quorl::websocket {

namespace {

constexpr const char* user_agent = "quorl-cpp-client/0.1";

// Monotonic nanoseconds, used only to compare the last ping against the last pong, so changes to
// the wall clock cannot fake a missed pong.
std::int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Looks up the Qt meta-enum key for the value and falls back to "?" when the value has no key, so
// the log lines never receive a null pointer.
template <typename E>
const char* enum_name(E value) {
    const char* name = QMetaEnum::fromType<E>().valueToKey(static_cast<int>(value));
    return name != nullptr ? name : "?";
}

// One transport line, built only when its level reaches the transport's threshold.
#define QUORL_WS_LOG(level)                                                                                  \
    if (!::quorl::websocket::transport_logs(::quorl::LogLevel::level)) {                                     \
    } else                                                                                                   \
        ::quorl::LogRecord(::quorl::LogLevel::level, ::quorl::websocket::log_message)

bool is_loopback_host(const QUrl& url) {
    const QString host = url.host();
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// The one certificate authority to trust, or null when it cannot be read.
QSslCertificate load_certificate_authority(const WebsocketOptions& options) {
    QByteArray pem;
    // The path wins when both the path and the bytes are set. internal_open calls this only when
    // one of them is set, which keeps the dereference in the else branch valid.
    if (options.ca_certificate_path.has_value()) {
        QFile file(QString::fromStdString(*options.ca_certificate_path));
        // An unreadable file yields a null certificate, and internal_open then refuses to open.
        if (!file.open(QIODevice::ReadOnly)) {
            return QSslCertificate();
        }
        pem = file.readAll();
    } else {
        pem = QByteArray::fromStdString(*options.ca_certificate);
    }
    const auto certificates = QSslCertificate::fromData(pem, QSsl::Pem);
    // Exactly one certificate is accepted: an empty input and a bundle of two both yield null.
    return certificates.size() == 1 ? certificates.first() : QSslCertificate();
}

} // namespace

// The socket and timers are created here and then moved to the transport thread. Every connection
// below uses the transport context as its receiver, so the handlers run on that thread.
ClientImpl::ClientImpl(const std::string& address, const WebsocketOptions& options)
    : BaseClient(address, options),
      m_socket(new QWebSocket(QString(), QWebSocketProtocol::Version13)),
      m_reconnect_timer(new QTimer),
      m_heartbeat_timer(new QTimer),
      m_deadline_timer(new QTimer) {
    // Seeds the delay that reconnect() logs; next_reconnect_delay overwrites it on the first
    // disconnect.
    if (m_options.reconnect_delay.has_value()) {
        m_current_reconnect_delay = *m_options.reconnect_delay;
    }
    // The reconnect and deadline timers fire once per arming; the heartbeat timer repeats at the
    // ping interval.
    m_reconnect_timer->setSingleShot(true);
    m_deadline_timer->setSingleShot(true);
    m_socket->setMaxAllowedIncomingMessageSize(max_incoming_message_size);
    m_socket->setMaxAllowedIncomingFrameSize(max_incoming_message_size);

    // From here on only the transport thread may touch these objects; other threads reach them
    // through posted tasks.
    QThread* thread = m_transport.thread();
    m_socket->moveToThread(thread);
    m_reconnect_timer->moveToThread(thread);
    m_heartbeat_timer->moveToThread(thread);
    m_deadline_timer->moveToThread(thread);
    QObject* context = m_transport.context();

    QObject::connect(m_socket, &QWebSocket::connected, context, [this] { on_connected(); });
    QObject::connect(m_socket, &QWebSocket::disconnected, context, [this] { on_disconnected(); });
    QObject::connect(m_socket, &QWebSocket::textMessageReceived, context, [this](const QString& message) {
        deliver_message(message.toUtf8().toStdString(), "on_text_message_received");
    });
    QObject::connect(m_socket, &QWebSocket::binaryMessageReceived, context,
                     [this](const QByteArray& message) {
                         deliver_message(message.toStdString(), "on_binary_message_received");
                     });
    // qOverload selects the overload of the error signal that takes a SocketError.
    QObject::connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), context,
                     [this](QAbstractSocket::SocketError error) { on_error(error); });
    QObject::connect(m_socket, &QWebSocket::stateChanged, context,
                     [this](QAbstractSocket::SocketState state) { on_state(state); });
    QObject::connect(m_socket, &QWebSocket::sslErrors, context,
                     [this](const QList<QSslError>& errors) { on_ssl_errors(errors); });
    QObject::connect(m_socket, &QWebSocket::pong, context, [this] { on_pong(); });
    QObject::connect(m_reconnect_timer, &QTimer::timeout, context, [this] { reconnect(); });
    QObject::connect(m_heartbeat_timer, &QTimer::timeout, context, [this] { send_ping(); });
    QObject::connect(m_deadline_timer, &QTimer::timeout, context, [this] { on_deadline(); });
}

// stop() queues the close. The call then waits while teardown runs on the transport thread, so the
// socket and timers are deleted on the thread that owns them before that thread stops.
ClientImpl::~ClientImpl() {
    stop();
    m_transport.run([this] { teardown(); });
    m_transport.stop();
}

void ClientImpl::teardown() {
    {
        // Cleared under the lock, so an event already on its way can no longer copy out a
        // callback.
        std::lock_guard lock(m_callback_mutex);
        m_open_callback = nullptr;
        m_close_callback = nullptr;
        m_message_callback = nullptr;
    }
    // Disconnecting first keeps abort's disconnect from reaching on_disconnected, which would run
    // callbacks and arm timers that are about to be deleted.
    QObject::disconnect(m_socket, nullptr, m_transport.context(), nullptr);
    m_socket->abort();
    delete m_socket;
    delete m_reconnect_timer;
    delete m_heartbeat_timer;
    delete m_deadline_timer;
    // A send task still queued sees the null socket and skips its message.
    m_socket = nullptr;
    m_reconnect_timer = m_heartbeat_timer = m_deadline_timer = nullptr;
}

// With wait true the caller blocks until the work has run on the transport thread; with wait false
// it returns at once.
void ClientImpl::run_on_transport(std::function<void()> work, bool wait) {
    if (wait) {
        m_transport.run(work);
    } else {
        m_transport.post(std::move(work));
    }
}

std::int64_t ClientImpl::send_binary(const char* data, std::size_t size) {
    // The bytes are copied into the QByteArray before this returns, so the caller may reuse its
    // buffer at once.
    return queue_send(size, [bytes = QByteArray(data, static_cast<qsizetype>(size))](QWebSocket& socket) {
        socket.sendBinaryMessage(bytes);
    });
}

std::int64_t ClientImpl::send_text(const char* data, std::size_t size) {
    return queue_send(size, [text = QString::fromUtf8(data, static_cast<qsizetype>(size))](
                                QWebSocket& socket) { socket.sendTextMessage(text); });
}

std::int64_t ClientImpl::queue_send(std::size_t size, std::function<void(QWebSocket&)> send) {
    // Loaded before m_connected. If a reconnect happens between the two loads, the captured number
    // is stale, and the task drops the message instead of sending it on the new connection.
    const auto connection = m_connection_number.load();
    if (!m_connected.load()) {
        return 0;
    }
    // Always queued, also on the transport thread, so that messages leave in the order they were
    // handed over.
    m_transport.post([this, connection, send = std::move(send)] {
        // Checked again when the task runs. A message queued while connection 3 was up and run
        // after the reconnect to 4 is not sent.
        if (m_socket != nullptr && connection == m_connection_number.load() && m_connected.load()) {
            send(*m_socket);
        }
    });
    // The count is what was queued, not what reached the server.
    return static_cast<std::int64_t>(size);
}

void ClientImpl::internal_start() {
    run_on_transport(
        [this] {
            // A reconnect is due: it keeps its delay, so that callers starting again and again do
            // not turn the growing delay into a storm of attempts.
            if (!m_reconnect_timer->isActive()) {
                internal_open();
            }
        },
        false);
}

void ClientImpl::internal_stop() {
    run_on_transport(
        [this] {
            // Clears any pending reopen or restart so it cannot survive into a later start.
            m_reconnect_timer->stop();
            m_reopen_now = false;
            m_restart_requested = false;
            // A later start opens at once and begins a fresh reconnect sequence.
            m_reconnect_attempts = 0;
            close_socket();
        },
        false);
}

// Waits until the abort has run. The disconnect that follows goes through on_disconnected like any
// other, so a started client keeps its reconnect rule.
void ClientImpl::internal_terminate() {
    run_on_transport(
        [this] {
            m_reconnect_timer->stop();
            m_deadline_timer->stop();
            m_socket->abort();
        },
        true);
}

void ClientImpl::internal_restart() {
    run_on_transport(
        [this] {
            // A restart of a stopped client does nothing.
            if (!m_started.load()) {
                return;
            }
            if (m_socket->state() == QAbstractSocket::UnconnectedState) {
                // Between two attempts already: the pending one is the restart.
                if (!m_reconnect_timer->isActive()) {
                    internal_open();
                }
                return;
            }
            // on_disconnected reads this flag: with no reconnect delay it reopens at once,
            // otherwise it waits for next_reconnect_delay.
            m_restart_requested = true;
            close_socket();
        },
        false);
}

void ClientImpl::close_socket() {
    switch (m_socket->state()) {
    case QAbstractSocket::UnconnectedState:
        break;
    case QAbstractSocket::ConnectedState:
        // A connected socket gets the close handshake, bounded by the deadline timer; if the
        // socket is still not unconnected when the timer fires, on_deadline aborts it.
        m_socket->close();
        m_deadline_timer->start(connect_timeout());
        break;
    default:
        // Looking up, connecting or closing: nothing remains to finish gracefully, so the socket
        // is aborted and the deadline is no longer needed.
        m_deadline_timer->stop();
        m_socket->abort();
        break;
    }
}

void ClientImpl::on_deadline() {
    if (m_socket->state() != QAbstractSocket::UnconnectedState) {
        QUORL_WS_LOG(WARN) << "connection timed out";
        m_socket->abort();
    }
}

std::chrono::milliseconds ClientImpl::connect_timeout() const {
    return m_options.connect_timeout.value_or(default_connect_timeout);
}

void ClientImpl::refuse_to_open() {
    // Clearing the started flag keeps reconnect and restart from retrying a configuration that
    // will always fail.
    m_started.store(false);
    m_reconnect_timer->stop();
    m_deadline_timer->stop();
    if (m_socket->state() != QAbstractSocket::UnconnectedState) {
        m_socket->abort();
    }
}

void ClientImpl::internal_open() {
    // Checked on the transport thread because a stop() may have cleared the flag after this open
    // was queued.
    if (!m_started.load()) {
        return;
    }
    switch (m_socket->state()) {
    case QAbstractSocket::UnconnectedState:
        break;
    case QAbstractSocket::ClosingState:
        // Let the old connection go first; its disconnect must not schedule another attempt. The
        // started flag is the caller's: a stop() that lands meanwhile must find it as it is, and
        // queues its own close behind this opening.
        m_reopen_now = false;
        m_restart_requested = false;
        m_dropping_for_open = true;
        m_socket->abort();
        m_dropping_for_open = false;
        break;
    default:
        return; // connected, or an attempt is under way
    }

    const QUrl url(QString::fromStdString(m_address), QUrl::TolerantMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QStringLiteral("ws") && scheme != QStringLiteral("wss"))) {
        QUORL_WS_LOG(ERROR) << "the websocket address is invalid" << log_field("address", m_address);
        refuse_to_open();
        return;
    }
    const bool secure = scheme == QStringLiteral("wss");

    QNetworkRequest request(url);
    // Set first, so a "User-Agent" entry in the configured headers replaces it, because
    // setRawHeader overwrites a header of the same name.
    request.setRawHeader("User-Agent", user_agent);
    for (const auto& [name, value] : m_options.headers) {
        request.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    }
    if (m_options.basic_authorization.has_value()) {
        if (!secure && !is_loopback_host(url)) {
            QUORL_WS_LOG(ERROR) << "refusing to send credentials without encryption"
                                << log_field("address", m_address);
            refuse_to_open();
            return;
        }
        // The "user:password" string is base64-encoded after the "Basic " prefix.
        request.setRawHeader(
            "Authorization",
            QByteArray::fromStdString("Basic " + util::base64_encode(*m_options.basic_authorization)));
    }

    if (secure) {
        // Starts from Qt's default configuration, so only the list of authorities changes. It is
        // set on every secure open, which replaces whatever an earlier open set.
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        if (m_options.ca_certificate_path.has_value() || m_options.ca_certificate.has_value()) {
            const QSslCertificate authority = load_certificate_authority(m_options);
            if (authority.isNull()) {
                QUORL_WS_LOG(ERROR) << "the certificate authority could not be loaded"
                                    << log_field("path", m_options.ca_certificate_path);
                refuse_to_open();
                return;
            }
            // The only authority trusted: the system's roots are not consulted.
            configuration.setCaCertificates({authority});
        }
        m_socket->setSslConfiguration(configuration);
    }

    // The request transfer timeout and the deadline timer use the same connect timeout; the timer
    // aborts a handshake that never reaches connected.
    request.setTransferTimeout(static_cast<int>(connect_timeout().count()));
    // Each open gets a new serial, so on_error's deferred abort from an earlier attempt finds a
    // different serial and does nothing.
    ++m_open_serial;
    m_deadline_timer->start(connect_timeout());
    m_socket->open(request);
}

void ClientImpl::on_connected() {
    m_deadline_timer->stop();
    // Both times are zeroed so the first heartbeat tick sees no unanswered ping (0 < 0 is false)
    // and sends a ping instead of dropping the connection.
    m_last_ping_time = 0;
    m_last_pong_time = 0;
    m_heartbeat_timer->start(m_options.ping_interval.value_or(default_ping_interval));
    // The number rises before the connected flag is set, the counterpart of the load order in
    // queue_send.
    m_connection_number.fetch_add(1);
    m_connected.store(true);
    OpenCallback callback;
    {
        std::lock_guard lock(m_callback_mutex);
        // Copied under the lock and called outside it, so user code never runs with the lock held.
        callback = m_open_callback;
    }
    if (callback) {
        try {
            callback();
        } catch (const std::exception& e) {
            QUORL_WS_LOG(ERROR) << "uncaught exception in on_connected callback: "
                                << escape_log_text(e.what());
        } catch (...) {
            QUORL_WS_LOG(ERROR) << "unknown uncaught exception in on_connected callback";
        }
    }
    QUORL_WS_LOG(INFO) << "connected";
}

void ClientImpl::on_disconnected() {
    // Stopping both timers first keeps a heartbeat or deadline from acting on a socket that is
    // already gone.
    m_heartbeat_timer->stop();
    m_deadline_timer->stop();
    m_connected.store(false);
    CloseCallback callback;
    {
        std::lock_guard lock(m_callback_mutex);
        callback = m_close_callback;
    }
    if (callback) {
        try {
            callback();
        } catch (const std::exception& e) {
            QUORL_WS_LOG(ERROR) << "uncaught exception in on_disconnected callback: "
                                << escape_log_text(e.what());
        } catch (...) {
            QUORL_WS_LOG(ERROR) << "unknown uncaught exception in on_disconnected callback";
        }
    }
    QUORL_WS_LOG(INFO) << "disconnected";

    // Both flags are used up on every disconnect, even when no reopen follows, so a stale request
    // cannot steer a later disconnect.
    const bool reopen_now = std::exchange(m_reopen_now, false);
    const bool restart = std::exchange(m_restart_requested, false);
    if (!m_started.load() || m_dropping_for_open) {
        return;
    }
    // A heartbeat drop, or a restart with no reconnect delay, reopens at once. Otherwise a
    // configured delay schedules the next attempt, and without one the client stays disconnected
    // while started.
    if (reopen_now || (restart && !m_options.reconnect_delay.has_value())) {
        // Queued: the socket is still inside its own signal.
        m_transport.post([this] { internal_open(); });
        return;
    }
    if (m_options.reconnect_delay.has_value()) {
        const auto delay = next_reconnect_delay();
        // QTimer takes int milliseconds, so a delay of 3000000000 ms is clamped to INT32_MAX.
        m_reconnect_timer->start(static_cast<int>(std::clamp<std::int64_t>(delay.count(), 0, INT32_MAX)));
    }
}

std::chrono::milliseconds ClientImpl::next_reconnect_delay() {
    // With base 1000 and maximum 8000, the delays for attempts 0 to 5 are 0, 1000, 2000, 4000,
    // 8000 and 8000. With no maximum the delay stays at the base from attempt 1 on. The max with
    // base keeps a maximum below the base from shortening it: base 1000 and maximum 500 give 1000.
    const auto attempts = m_reconnect_attempts++;
    const auto base = *m_options.reconnect_delay;
    if (attempts == 0) {
        m_current_reconnect_delay = std::chrono::milliseconds{0};
    } else if (attempts == 1) {
        m_current_reconnect_delay = base;
    } else if (m_options.max_reconnect_delay.has_value()) {
        m_current_reconnect_delay =
            std::max(base, std::min(m_current_reconnect_delay * 2, *m_options.max_reconnect_delay));
    }
    return m_current_reconnect_delay;
}

void ClientImpl::reconnect() {
    // The timer can fire after a stop or after another open has begun; both cases skip.
    if (!m_started.load() || m_socket->state() != QAbstractSocket::UnconnectedState) {
        return;
    }
    QUORL_WS_LOG(INFO) << "automatic reconnect" << log_field("count", m_reconnect_attempts)
                       << log_field("delay", m_current_reconnect_delay.count());
    internal_open();
}

void ClientImpl::send_ping() {
    // A ping sent on the previous tick with no pong since then leaves the pong time older. With
    // the default 20 s interval, a connection whose ping is unanswered after 20 s is dropped and
    // reopened at once.
    if (m_last_pong_time < m_last_ping_time) {
        QUORL_WS_LOG(WARN) << "server did not respond, attempting to reconnect"
                           << log_field("last_pong_time", m_last_pong_time)
                           << log_field("last_ping_time", m_last_ping_time);
        m_reopen_now = true;
        m_socket->abort();
        return;
    }
    // No ping goes out on a socket that is not connected; the pong comparison above still runs.
    if (m_connected.load()) {
        m_last_ping_time = steady_now_ns();
        m_socket->ping();
    }
}

void ClientImpl::on_pong() {
    m_last_pong_time = steady_now_ns();
    // The connection has carried a round trip: the next failure starts a fresh reconnect sequence.
    m_reconnect_attempts = 0;
    if (m_options.reconnect_delay.has_value()) {
        m_current_reconnect_delay = *m_options.reconnect_delay;
    }
}

// slot only names the event in log lines.
void ClientImpl::deliver_message(const std::string& message, const char* slot) {
    MessageCallback callback;
    {
        std::lock_guard lock(m_callback_mutex);
        callback = m_message_callback;
    }
    if (!callback) {
        return;
    }
    try {
        callback(message);
    } catch (const std::exception& e) {
        QUORL_WS_LOG(ERROR) << "uncaught exception in " << slot << " callback: " << escape_log_text(e.what());
    } catch (...) {
        QUORL_WS_LOG(ERROR) << "unknown uncaught exception in " << slot << " callback";
    }
}

void ClientImpl::on_error(QAbstractSocket::SocketError error) {
    QUORL_WS_LOG(WARN) << "socket error: " << enum_key_words(enum_name(error))
                       << log_field("value", std::string(enum_name(error)));
    const auto state = m_socket->state();
    // Errors while connected or unconnected need no action, because Qt's own disconnect, if any,
    // reaches on_disconnected.
    if (state != QAbstractSocket::ConnectedState && state != QAbstractSocket::UnconnectedState) {
        // A failed handshake (a refused login, say) can leave the socket connecting for ever.
        // Aborted from the event loop, outside the socket's own signal.
        m_transport.post([this, serial = m_open_serial] {
            // Skipped when a newer open has begun or the socket has since settled.
            if (serial == m_open_serial && m_socket->state() != QAbstractSocket::ConnectedState &&
                m_socket->state() != QAbstractSocket::UnconnectedState) {
                m_socket->abort();
            }
        });
    }
}

void ClientImpl::on_state(QAbstractSocket::SocketState state) {
    QUORL_WS_LOG(DEBUG) << "socket state: " << enum_key_words(enum_name(state))
                        << log_field("value", std::string(enum_name(state)));
}

// Only logged: ignoreSslErrors is never called here, so Qt's handling of the errors is not
// overridden.
void ClientImpl::on_ssl_errors(const QList<QSslError>& errors) {
    for (const auto& error : errors) {
        QUORL_WS_LOG(ERROR) << "ssl error: " << escape_log_text(error.errorString().toStdString());
    }
}

} // namespace quorl::websocket
