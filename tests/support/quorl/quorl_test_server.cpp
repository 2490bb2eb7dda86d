/*
 * Runs a local WebSocket content-proxy server on a Qt event thread, with an HTTP front end, for
 * client tests. Socket work goes through run() onto that thread. State that the test reads
 * (connections, responses to requests, received messages, refusals, violations) is kept under
 * m_mutex, and m_changed wakes waiters. On connect, the server checks the path, login and user
 * agent, then sends the greeting. Requests go out on the newest open connection, and check()
 * validates each client reply against that connection's greeting, recording violations instead of
 * failing. serve_http verifies signed URLs and relays each fetch as a request, mapping the
 * client's answer to an HTTP status.
 */
#include "support/quorl/quorl_test_server.h"

#include <algorithm>
#include <stdexcept>

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QWebSocket>
#include <QWebSocketServer>

#include "util/encoding.h"

namespace test::quorl {

using ::quorl::ClientMessage;
using ::quorl::ServerMessage;

// The greeting is copied when the connection is accepted, so later greeting() calls do not change
// how this connection's replies are checked. `open` turns false once the socket disconnects.
struct QuorlTestServer::Connection {
    QWebSocket* socket = nullptr;
    Greeting greeting;
    bool open = true;
};

QuorlTestServer::QuorlTestServer() : QuorlTestServer(Options{}) {}

// Test certificates are generated only when the options supply none.
QuorlTestServer::QuorlTestServer(Options options)
    : m_options(std::move(options)),
      m_certificates(m_options.certificates.has_value() ? *m_options.certificates
                                                        : make_test_certificates()) {
    // The server is created inside run() so that it belongs to the event thread where its signals
    // are delivered.
    run([this] {
        m_server = new QWebSocketServer(QStringLiteral("quorl-test"), m_options.secure
                                                                          ? QWebSocketServer::SecureMode
                                                                          : QWebSocketServer::NonSecureMode);
        if (m_options.secure) {
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificate(
                QSslCertificate(QByteArray::fromStdString(m_certificates.server_certificate), QSsl::Pem));
            configuration.setPrivateKey(
                QSslKey(QByteArray::fromStdString(m_certificates.server_key), QSsl::Ec, QSsl::Pem));
            // VerifyNone means the server does not ask clients for a certificate.
            configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
            m_server->setSslConfiguration(configuration);
        }
        // Port 0 lets the system pick a free port, which is then read back for address().
        if (!m_server->listen(QHostAddress::LocalHost, 0)) {
            throw std::runtime_error("the content-proxy test server cannot listen");
        }
        m_port = m_server->serverPort();
        QObject::connect(m_server, &QWebSocketServer::newConnection, m_events.context(),
                         [this] { on_new_connection(); });
    });
    // The ".*" pattern sends every GET path to serve_http.
    m_http.get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        serve_http(request, response);
    });
}

QuorlTestServer::~QuorlTestServer() {
    // Open sockets have their slots disconnected before abort, so the disconnected handler does
    // not run during teardown. The event loop is stopped only after this work has run on it.
    run([this] {
        for (auto& connection : m_connections) {
            if (connection->open) {
                QObject::disconnect(connection->socket, nullptr, m_events.context(), nullptr);
                connection->socket->abort();
            }
            delete connection->socket;
            connection->socket = nullptr;
        }
        m_server->close();
        delete m_server;
        m_server = nullptr;
    });
    m_events.stop();
}

void QuorlTestServer::run(std::function<void()> work) const {
    m_events.run(work);
}

std::string QuorlTestServer::address() const {
    return std::string(m_options.secure ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(m_port) + "/v0";
}

std::string QuorlTestServer::public_base_url() const {
    return m_http.base_url();
}

void QuorlTestServer::greeting(Greeting greeting) {
    std::lock_guard lock(m_mutex);
    m_greeting = std::move(greeting);
}

Greeting QuorlTestServer::current_greeting() const {
    std::lock_guard lock(m_mutex);
    return m_greeting;
}

int QuorlTestServer::connections() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_connections.size());
}

int QuorlTestServer::open_connections() const {
    std::lock_guard lock(m_mutex);
    return m_open;
}

std::vector<std::string> QuorlTestServer::refusals() const {
    std::lock_guard lock(m_mutex);
    return m_refusals;
}

std::vector<std::string> QuorlTestServer::violations() const {
    std::lock_guard lock(m_mutex);
    return m_violations;
}

// This counts every accepted connection, closed ones included, and is satisfied at or above
// `count`. wait_for_open needs an exact match.
bool QuorlTestServer::wait_for_connections(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return static_cast<int>(m_connections.size()) >= count; });
}

bool QuorlTestServer::wait_for_open(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_open == count; });
}

// Every caller holds m_mutex, as check() and on_message do.
void QuorlTestServer::violation(const std::string& text) {
    m_violations.push_back(text);
    m_changed.notify_all();
}

void QuorlTestServer::on_new_connection() {
    // The loop drains every pending socket, since one signal can cover several.
    while (m_server->hasPendingConnections()) {
        QWebSocket* socket = m_server->nextPendingConnection();
        const QNetworkRequest request = socket->request();
        std::string refusal;
        // For example, a login of "u:p" expects "Basic dTpw".
        const std::string expected_login = "Basic " + util::base64_encode(m_options.login);
        if (socket->requestUrl().path() != QStringLiteral("/v0")) {
            refusal = "path " + socket->requestUrl().path().toStdString();
        } else if (request.rawHeader("Authorization").toStdString() != expected_login) {
            refusal = "login " + request.rawHeader("Authorization").toStdString();
        } else if (request.rawHeader("User-Agent") != "quorl-cpp-client/0.1") {
            refusal = "user agent " + request.rawHeader("User-Agent").toStdString();
        }
        // Refused sockets are recorded, closed with the policy-violation code, and deleted once
        // they disconnect. They never enter m_connections, so they are not counted.
        if (!refusal.empty()) {
            {
                std::lock_guard lock(m_mutex);
                m_refusals.push_back(refusal);
                m_changed.notify_all();
            }
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("refused"));
            QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            continue;
        }

        // The Connection stays in m_connections until destruction, so the raw pointer captured by
        // the slots below remains valid.
        auto owned = std::make_unique<Connection>();
        Connection* connection = owned.get();
        connection->socket = socket;
        // Long messages arrive in several frames, so the client's message cap is met without its frame cap.
        socket->setOutgoingFrameSize(16 * 1024);
        {
            std::lock_guard lock(m_mutex);
            connection->greeting = m_greeting;
            m_connections.push_back(std::move(owned));
            ++m_open;
            m_changed.notify_all();
        }
        QObject::connect(
            socket, &QWebSocket::binaryMessageReceived, m_events.context(),
            [this, connection](const QByteArray& bytes) { on_message(*connection, bytes.toStdString()); });
        QObject::connect(socket, &QWebSocket::textMessageReceived, m_events.context(),
                         [this, connection](const QString& text) {
                             on_message(*connection, text.toUtf8().toStdString());
                         });
        // The `open` check keeps m_open from being decremented twice. Unfinished responses on this
        // connection are marked lost, which wakes waiters and makes serve_http answer 502.
        QObject::connect(socket, &QWebSocket::disconnected, m_events.context(), [this, connection] {
            std::lock_guard lock(m_mutex);
            if (connection->open) {
                connection->open = false;
                --m_open;
            }
            for (auto& [id, response] : m_responses) {
                if (response.connection == connection && !response.finished()) {
                    response.lost = true;
                }
            }
            m_changed.notify_all();
        });

        // This reads the connection's own copy of the greeting taken under the lock above, not
        // m_greeting.
        const Greeting& greeting = connection->greeting;
        if (greeting.send) {
            ServerMessage message;
            auto* hello = message.mutable_hello();
            hello->set_base_url(public_base_url());
            hello->set_client_id(greeting.client_id);
            hello->set_connection_secret(greeting.secret);
            // Constraints are sent only when the greeting asks for them. Otherwise the hello has
            // only the base URL, client id and secret.
            if (greeting.constraints) {
                auto* constraints = hello->mutable_constraints();
                constraints->set_chunk_size(greeting.chunk_size);
                constraints->set_max_content_size(greeting.max_content_size);
                for (const auto& type : greeting.accepted_content_types) {
                    constraints->add_accepted_content_types(type);
                }
                constraints->set_cache_duration(greeting.cache_duration);
            }
            send_on(socket, message);
            // With `twice` set, the identical hello is sent a second time.
            if (greeting.twice) {
                send_on(socket, message);
            }
        }
    }
}

void QuorlTestServer::send_on(QWebSocket* socket, const ServerMessage& message) {
    socket->sendBinaryMessage(QByteArray::fromStdString(message.SerializeAsString()));
}

// The walk goes from the back, so the most recently accepted open socket is returned, or nullptr
// when none is open. It locks m_mutex, so callers must not hold it.
QWebSocket* QuorlTestServer::newest() const {
    std::lock_guard lock(m_mutex);
    for (auto it = m_connections.rbegin(); it != m_connections.rend(); ++it) {
        if ((*it)->open) {
            return (*it)->socket;
        }
    }
    return nullptr;
}

void QuorlTestServer::send(const ServerMessage& message) {
    send_raw(message.SerializeAsString());
}

void QuorlTestServer::send_raw(const std::string& bytes, bool as_text) {
    send_raw_together({bytes}, as_text);
}

void QuorlTestServer::send_raw_together(const std::vector<std::string>& messages, bool as_text) {
    // All messages are sent in one event-thread task, back to back on the same socket.
    run([&] {
        QWebSocket* socket = newest();
        if (socket == nullptr) {
            throw std::runtime_error("no open connection to send on");
        }
        for (const std::string& bytes : messages) {
            if (as_text) {
                socket->sendTextMessage(
                    QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
            } else {
                socket->sendBinaryMessage(QByteArray::fromStdString(bytes));
            }
        }
    });
}

// The Response is registered before the request is sent, so a reply that arrives at once finds it.
std::uint64_t QuorlTestServer::request(const std::string& path, std::optional<std::uint64_t> id) {
    std::uint64_t request_id = 0;
    ServerMessage message;
    run([&] {
        std::lock_guard lock(m_mutex);
        const Connection* connection = nullptr;
        for (auto it = m_connections.rbegin(); it != m_connections.rend() && connection == nullptr; ++it) {
            if ((*it)->open) {
                connection = it->get();
            }
        }
        if (connection == nullptr) {
            throw std::runtime_error("no open connection to send on");
        }
        // A given id is used as is and overwrites any response already stored under it. Only
        // generated ids advance m_next_request_id.
        request_id = id.value_or(m_next_request_id++);
        Response response;
        response.path = path;
        response.connection = connection;
        m_responses[request_id] = std::move(response);
        message.mutable_request()->set_id(request_id);
        message.mutable_request()->set_path(path);
        // The timestamp is fixed, so requests do not depend on the clock.
        message.mutable_request()->mutable_timestamp()->set_seconds(1722470400);
        send_on(connection->socket, message);
    });
    return request_id;
}

// The message goes to the newest open connection, which may not be the one that carried the
// request.
void QuorlTestServer::success(std::uint64_t request_id) {
    ServerMessage message;
    message.mutable_success()->set_request_id(request_id);
    send(message);
}

void QuorlTestServer::request_closed(std::uint64_t request_id, const std::string& text) {
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_responses.find(request_id);
        if (it != m_responses.end()) {
            // closed_by_server lets check() accept the client's close_response even after the
            // response is complete.
            it->second.closed_by_server = true;
        }
    }
    ServerMessage message;
    message.mutable_request_closed()->set_request_id(request_id);
    message.mutable_request_closed()->set_message(text);
    send(message);
}

void QuorlTestServer::close_message(const std::string& text) {
    ServerMessage message;
    message.mutable_close()->set_reason(::quorl::Close::REASON_CLOSED);
    message.mutable_close()->set_message(text);
    send(message);
}

void QuorlTestServer::disconnect() {
    run([&] {
        if (QWebSocket* socket = newest()) {
            socket->close();
        }
    });
}

std::optional<Response> QuorlTestServer::response(std::uint64_t request_id) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_responses.find(request_id);
    if (it == m_responses.end()) {
        return std::nullopt;
    }
    return it->second;
}

bool QuorlTestServer::wait_response(std::uint64_t request_id,
                                    const std::function<bool(const Response&)>& predicate,
                                    std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        const auto it = m_responses.find(request_id);
        return it != m_responses.end() && predicate(it->second);
    });
}

// On timeout this returns nullopt. Otherwise the response is read again under a separate lock.
std::optional<Response> QuorlTestServer::wait_finished(std::uint64_t request_id,
                                                       std::chrono::milliseconds timeout) const {
    if (!wait_response(
            request_id, [](const Response& response) { return response.finished(); }, timeout)) {
        return std::nullopt;
    }
    return response(request_id);
}

std::vector<ClientMessage> QuorlTestServer::received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

// Undecodable bytes only record a violation and are not added to m_received.
void QuorlTestServer::on_message(Connection& connection, const std::string& bytes) {
    ClientMessage message;
    std::lock_guard lock(m_mutex);
    if (!message.ParseFromString(bytes)) {
        violation("undecodable client message");
        return;
    }
    m_received.push_back(message);
    check(connection, message);
    m_changed.notify_all();
}

// Expects m_mutex held.
void QuorlTestServer::check(Connection& connection, const ClientMessage& message) {
    // Each reply must name a known request. A header or empty response is accepted once and only
    // before the response is finished. Chunks need a header and must not follow an empty or closed
    // response.
    const Greeting& greeting = connection.greeting;
    const auto find = [&](std::uint64_t id) -> Response* {
        const auto it = m_responses.find(id);
        return it == m_responses.end() ? nullptr : &it->second;
    };
    switch (message.data_case()) {
    case ClientMessage::kEmptyResponse: {
        Response* response = find(message.empty_response().request_id());
        if (response == nullptr || response->header.has_value() || response->finished()) {
            violation("empty response to request " + std::to_string(message.empty_response().request_id()));
            return;
        }
        response->empty = true;
        return;
    }
    case ClientMessage::kContentHeader: {
        const auto& header = message.content_header();
        Response* response = find(header.request_id());
        if (response == nullptr || response->header.has_value() || response->finished()) {
            violation("content header for request " + std::to_string(header.request_id()));
            return;
        }
        // Parameters after ';' are dropped before the accepted-type check, so "image/png; q=1" is
        // compared as "image/png". The header is stored even when a violation is recorded.
        const std::string type = header.content_type().substr(0, header.content_type().find(';'));
        const auto& accepted = greeting.accepted_content_types;
        if (std::find(accepted.begin(), accepted.end(), type) == accepted.end()) {
            violation("content type " + header.content_type());
        }
        // A size of zero, or one above the greeting's max_content_size, is a violation.
        if (header.content_size() == 0 || header.content_size() > greeting.max_content_size) {
            violation("content size " + std::to_string(header.content_size()));
        }
        response->header = header;
        return;
    }
    case ClientMessage::kContentChunk: {
        const auto& chunk = message.content_chunk();
        Response* response = find(chunk.request_id());
        if (response == nullptr || !response->header.has_value() || response->empty ||
            response->close_response) {
            violation("chunk for request " + std::to_string(chunk.request_id()));
            return;
        }
        // An out-of-sequence chunk is recorded but still appended and counted.
        if (chunk.sequence() != response->chunks) {
            violation("chunk " + std::to_string(chunk.sequence()) + " out of sequence, expected " +
                      std::to_string(response->chunks));
        }
        const std::uint64_t total = response->data.size() + chunk.data().size();
        // Every chunk but the last must be exactly chunk_size. With chunk_size 16384 and
        // content_size 40000, the chunks must be 16384, 16384 and 7232. A short chunk is a
        // violation unless it brings the total to content_size.
        if (chunk.data().empty() || chunk.data().size() > greeting.chunk_size ||
            (chunk.data().size() < greeting.chunk_size && total != response->header->content_size())) {
            violation("chunk of " + std::to_string(chunk.data().size()) + " bytes");
        }
        if (total > response->header->content_size()) {
            violation("more bytes than the header announced");
        }
        response->data += chunk.data();
        ++response->chunks;
        return;
    }
    case ClientMessage::kCloseResponse: {
        // Only one close_response is accepted per request. A close after a complete response is a
        // violation unless the server closed the request first.
        Response* response = find(message.close_response().request_id());
        if (response == nullptr || response->close_response ||
            (response->complete() && !response->closed_by_server)) {
            violation("close response for request " + std::to_string(message.close_response().request_id()));
            return;
        }
        response->close_response = true;
        return;
    }
    default:
        // This covers a message with no data set, and any data case not handled above.
        violation("client message without data");
    }
}

// The signature is an HMAC-SHA256 of "<client id>/<path>" keyed with the current secret and passed
// through base64_raw_url_encode. serve_http recomputes the same value.
std::string QuorlTestServer::signed_url(const std::string& path) const {
    const Greeting greeting = current_greeting();
    const std::string signature =
        util::base64_raw_url_encode(util::hmac_sha256(greeting.client_id + "/" + path, greeting.secret));
    return public_base_url() + "/" + greeting.client_id + "/" + signature + "/" + path;
}

void QuorlTestServer::serve_http(const httplib::Request& request, httplib::Response& response) {
    // "/<client id>/<signature>/<path>"
    const std::string& target = request.path;
    // For "/c1/sig/a/b.png", first is 3 and second is 7, which gives client "c1", signature "sig"
    // and path "a/b.png". Slashes after the second one stay in the path.
    const auto first = target.find('/', 1);
    const auto second = first == std::string::npos ? first : target.find('/', first + 1);
    if (target.empty() || target[0] != '/' || second == std::string::npos) {
        response.status = 404;
        return;
    }
    const std::string client_id = target.substr(1, first - 1);
    const std::string signature = target.substr(first + 1, second - first - 1);
    const std::string path = target.substr(second + 1);
    const Greeting greeting = current_greeting();
    const std::string expected =
        util::base64_raw_url_encode(util::hmac_sha256(client_id + "/" + path, greeting.secret));
    // The current greeting is used, so changing the greeting invalidates URLs signed before the
    // change.
    if (client_id != greeting.client_id || signature != expected) {
        response.status = 403;
        return;
    }
    std::uint64_t id = 0;
    try {
        // request() throws when no connection is open, which becomes a 502.
        id = this->request(path);
    } catch (const std::exception&) {
        response.status = 502;
        return;
    }
    // This blocks the HTTP thread until the client finishes or the default timeout passes. A
    // timeout, a client close or a lost connection gives 502, and an empty response gives 404.
    const auto answer = wait_finished(id);
    if (!answer.has_value() || answer->close_response || answer->lost) {
        response.status = 502;
        return;
    }
    if (answer->empty) {
        response.status = 404;
        return;
    }
    // Success is sent to the client before the HTTP reply. The body uses the header's full content
    // type, parameters included.
    success(id);
    response.status = 200;
    response.set_content(answer->data, answer->header->content_type().c_str());
}

::quorl::ClientOptions client_options(const QuorlTestServer& server) {
    using namespace std::chrono_literals;
    ::quorl::ClientOptions options;
    // These options connect to this server with its login and CA. Reconnects start after 50 ms and
    // are capped at 400 ms.
    options.basic_authorization = server.login();
    options.ca_certificate = server.ca_certificate();
    options.connect_timeout = 5000ms;
    options.ping_interval = 5000ms;
    options.reconnect_delay = 50ms;
    options.max_reconnect_delay = 400ms;
    return options;
}

} // namespace test::quorl
