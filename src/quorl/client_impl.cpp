/*
 * Publishes content to a server over a websocket and answers the server's requests for it.
 * ClientImpl receives transport events on the websocket's thread, checks each server message and
 * dispatches it, and serves registered content through one RequestHandler serve thread per
 * registration. Restarts, failures and idle disconnects are only queued under the manager mutex by
 * restart(), fail() and request_idle(). A manager thread started in the constructor carries them
 * out and joins retired serve threads with no lock held. A request entry is erased once both the
 * client's last chunk and the server's Success have arrived. validate_client_options rejects bad
 * option combinations, and BufferContentSource serves an in-memory byte vector as a stream.
 */
#include "quorl/client_impl.h"

#include <algorithm>
#include <limits>

#include "util/encoding.h"

namespace quorl {

namespace {

// One client line, built only when its level reaches the client's threshold.
#define QUORL_LOG(level)                                                                                     \
    if (!::quorl::client_logs(::quorl::LogLevel::level)) {                                                   \
    } else                                                                                                   \
        ::quorl::LogRecord(::quorl::LogLevel::level, ::quorl::log_message)

// Keeps an unset option distinguishable from a zero duration in log fields by passing the optional
// through instead of defaulting it.
std::optional<std::int64_t> milliseconds_of(const std::optional<std::chrono::milliseconds>& value) {
    if (!value.has_value()) {
        return std::nullopt;
    }
    return value->count();
}

} // namespace

// The client's id goes last on every line of a session that has been greeted. Expects the main
// lock held (m_hello).
#define QUORL_SESSION_LOG(level) QUORL_LOG(level).trailing(session_field())

// A new handle starts registered, because m_registered defaults to true; only ClientImpl::retire
// marks it unregistered.
InternalContentHandle::InternalContentHandle(std::string url, std::shared_ptr<RequestHandler> handler)
    : m_url(std::move(url)),
      m_handler(std::move(handler)) {}

// Replaces any earlier callback. complete_half invokes it while holding this handle's
// non-recursive mutex, so the callback must not call on_served or on_unregistered on the same
// handle.
void InternalContentHandle::on_served(std::function<void()> callback) {
    std::lock_guard lock(m_mutex);
    m_served_callback = std::move(callback);
}

// While the handle is registered, the callback is stored for retire() to run. Once the handle is
// retired, the callback runs at once after the lock is released, so a callback set late is not
// lost. An empty callback on a retired handle does nothing.
void InternalContentHandle::on_unregistered(std::function<void()> callback) {
    std::unique_lock lock(m_mutex);
    if (m_registered) {
        m_unregistered_callback = std::move(callback);
        return;
    }
    lock.unlock();
    if (callback) {
        callback();
    }
}

// m_options is declared before m_websocket, so it is initialised first, and the websocket gets the
// moved-in options through their WebsocketOptions base. Validation runs before any transport
// callback is attached or the manager thread exists, so a throw leaves no thread to join.
ClientImpl::ClientImpl(const std::string& address, ClientOptions options)
    : m_options(std::move(options)),
      m_websocket(
          std::make_unique<websocket::Client>(address, static_cast<const WebsocketOptions&>(m_options))) {
    validate_client_options(m_options);
    // These callbacks capture this. The destructor destroys m_websocket before the object goes, so
    // no callback reaches a destroyed client.
    m_websocket->on_open([this] { on_websocket_open(); });
    m_websocket->on_close([this] { on_websocket_close(); });
    m_websocket->on_message([this](const std::string& bytes) { on_websocket_message(bytes); });
    init_logging();
    // The manager thread is started last, after the callbacks and logging are set up.
    m_manager =
        std::thread([this] { detail::run_logged("ClientImpl::manager_loop", [this] { manager_loop(); }); });
}

// Teardown follows a fixed order. It clears the session flags, stops and terminates the transport,
// stops and joins the manager, then retires the registered content. After that it joins the serve
// threads and only then destroys the websocket they send through.
ClientImpl::~ClientImpl() {
    {
        // Clearing m_report_stopped keeps the close event of this teardown from logging "client
        // stopped". Clearing m_session_live makes any late message be dropped.
        Lock lock(m_mutex);
        m_started = false;
        m_report_stopped = false;
        m_session_live = false;
    }
    // Stopped first, so that the abort schedules no reconnect.
    m_websocket->stop();
    m_websocket->terminate();
    {
        // m_shutdown is set under the manager mutex before notifying, so the manager's wait cannot
        // miss it.
        std::lock_guard lock(m_manager_mutex);
        m_shutdown = true;
        m_manager_cv.notify_all();
    }
    m_manager.join();
    {
        // This runs after the manager is joined, so the handlers that retire() queues in m_retired
        // are consumed only by the join_retired calls below.
        Lock lock(m_mutex);
        reset_connection_state();
    }
    // Serve threads send through the websocket: they end before it goes.
    join_retired();
    // No callback of the transport reaches this object after this.
    m_websocket.reset();
    // A second pass joins anything that entered m_retired while the transport was being destroyed.
    join_retired();
}

// Session

bool ClientImpl::ready() const {
    // A connection whose Hello was rejected never sets m_hello and so never counts as ready.
    return m_started && m_connected && m_hello.has_value();
}

LogField ClientImpl::session_field() const {
    // Before a Hello arrives, the cid field carries an empty string.
    return log_field("cid", m_hello.has_value() ? m_hello->client_id() : std::string());
}

// Clearing the idle request first cancels a pending idle disconnect. On the first start,
// m_initial_attempt marks the attempt whose failure on_websocket_close reports. A later call while
// started restarts the transport only when it is neither connected nor already starting, for
// example after an idle disconnect left m_started true.
void ClientImpl::start() {
    Lock lock(m_mutex);
    request_idle(false);
    if (!m_started) {
        m_initial_attempt = true;
        m_started = true;
        m_starting = true;
        m_websocket->start();
    } else if (!m_connected && !m_starting) {
        m_starting = true;
        m_websocket->start();
    }
}

// m_report_stopped makes the following close event log "client stopped". Calling stop on a client
// that is not started does nothing.
void ClientImpl::stop() {
    Lock lock(m_mutex);
    if (!m_started) {
        return;
    }
    m_report_stopped = true;
    m_started = false;
    internal_stop(lock, false);
}

// When the client is not started, the transport is still terminated, after the main lock is
// released, as internal_stop does, because the transport's callbacks take that lock.
void ClientImpl::terminate() {
    Lock lock(m_mutex);
    if (!m_started) {
        lock.unlock();
        m_websocket->terminate();
        return;
    }
    m_started = false;
    internal_stop(lock, true);
}

bool ClientImpl::running() {
    Lock lock(m_mutex);
    return m_started;
}

void ClientImpl::idle(bool state) {
    request_idle(state);
}

// This only records the wish and wakes the manager, which decides under the main lock whether the
// client is active before arming the idle timer. It takes only the manager mutex, so it may be
// called with the main lock held.
void ClientImpl::request_idle(bool state) {
    std::lock_guard lock(m_manager_mutex);
    m_idle_requested = state;
    m_idle_changed = true;
    m_manager_cv.notify_all();
}

// The ready, disconnect and failed callbacks are invoked from the transport or manager thread
// while the main lock is held. A callback must therefore not call a ClientImpl method that takes
// the main lock.
void ClientImpl::on_ready(Callback callback) {
    Lock lock(m_mutex);
    m_ready_callback = std::move(callback);
}

void ClientImpl::on_disconnect(Callback callback) {
    Lock lock(m_mutex);
    m_disconnect_callback = std::move(callback);
}

void ClientImpl::on_failed(Callback callback) {
    Lock lock(m_mutex);
    m_failed_callback = std::move(callback);
}

// The session is marked dead before the lock is released, so messages delivered during the stop
// are dropped. The lock is released around stop or terminate because the transport's callbacks
// take it. After relocking, content is retired and the idle and pending-action state is cleared,
// so a queued restart or fail does not act later. m_started is left to the callers.
void ClientImpl::internal_stop(Lock& lock, bool terminate) {
    m_session_live = false;
    lock.unlock();
    if (terminate) {
        m_websocket->terminate();
    } else {
        m_websocket->stop();
    }
    lock.lock();
    reset_connection_state();
    std::lock_guard manager_lock(m_manager_mutex);
    m_idle_requested = false;
    m_idle_changed = true;
    m_pending_action = Action::None;
    m_manager_cv.notify_all();
}

// Every registered handle is retired, so registrations do not survive a reconnect and content must
// be registered again. Outstanding requests, the greeting and the no-content request window are
// dropped as well.
void ClientImpl::reset_connection_state() {
    for (const auto& [path, handle] : m_registry) {
        retire(handle);
    }
    m_registry.clear();
    {
        std::lock_guard request_lock(m_request_mutex);
        m_requests.clear();
    }
    m_hello.reset();
    m_request_timestamps.clear();
}

// Asks the serve thread to exit without waiting for it. The stored unregistered callback runs
// under the handle's lock only while the handle is still registered, and is then cleared, so it
// runs at most once. The handler is queued for the manager thread or the destructor to join with
// no lock held.
void ClientImpl::retire(const std::shared_ptr<InternalContentHandle>& handle) {
    handle->m_handler->request_exit();
    {
        std::lock_guard handle_lock(handle->m_mutex);
        if (handle->m_registered && handle->m_unregistered_callback) {
            handle->m_unregistered_callback();
        }
        handle->m_registered = false;
        handle->m_unregistered_callback = nullptr;
    }
    std::lock_guard manager_lock(m_manager_mutex);
    m_retired.push_back(handle->m_handler);
    m_manager_cv.notify_all();
}

// The list is swapped out under the manager mutex and joined outside it. A finishing serve thread
// whose send fails calls restart(), so it must still be able to take that mutex.
void ClientImpl::join_retired() {
    std::vector<std::shared_ptr<RequestHandler>> retired;
    {
        std::lock_guard lock(m_manager_mutex);
        retired.swap(m_retired);
    }
    for (const auto& handler : retired) {
        handler->join();
    }
}

bool ClientImpl::wait_until_ready() {
    // Uses the configured connect timeout, or the websocket default when it is unset.
    return wait_until_ready(m_options.connect_timeout.value_or(websocket::default_connect_timeout));
}

bool ClientImpl::wait_until_ready(std::chrono::milliseconds timeout) {
    Lock lock(m_mutex);
    return wait_until_ready(lock, timeout);
}

// Returns false at once when already ready, and true when it had to wait. Throws if the client is
// not started, and starts the transport if it is neither connected nor starting. Both waits share
// one deadline, and a negative timeout is clamped to zero. Example: with 5000 ms and a connection
// opening after 3000 ms, the Hello must arrive within the remaining 2000 ms, or TimeoutException
// is thrown.
bool ClientImpl::wait_until_ready(Lock& lock, std::chrono::milliseconds timeout) {
    if (ready()) {
        return false;
    }
    if (!m_started) {
        throw ClientNotStartedException("the client must be started");
    }
    if (!m_connected && !m_starting) {
        m_starting = true;
        m_websocket->start();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::max(timeout, std::chrono::milliseconds{0});
    // Also wakes when the attempt ends without a connection or the client is stopped; only
    // m_connected decides the outcome.
    m_connection_cv.wait_until(lock, deadline, [this] { return !m_starting || m_connected || !m_started; });
    if (!m_connected) {
        throw ClientNotConnectedException("the client is not connected");
    }
    // A close while waiting for the Hello reports "not connected" rather than a timeout.
    m_connection_cv.wait_until(lock, deadline, [this] { return !m_connected || m_hello.has_value(); });
    if (!m_connected) {
        throw ClientNotConnectedException("the client is not connected");
    }
    if (!m_hello.has_value()) {
        throw TimeoutException("did not receive initial server message in time");
    }
    return true;
}

// Websocket events (transport thread)

void ClientImpl::on_websocket_open() {
    // Messages count from here only if the client is started. The manager is woken so it
    // re-evaluates idleness now that the client is active.
    Lock lock(m_mutex);
    m_connected = true;
    m_starting = false;
    m_initial_attempt = false;
    m_session_live = m_started;
    m_connection_cv.notify_all();
    std::lock_guard manager_lock(m_manager_mutex);
    m_idle_changed = true;
    m_manager_cv.notify_all();
}

// Runs on every close, including those caused by stop, restart and idle disconnect, and each one
// drops all registrations and requests. Only a failure of the first attempt after start() is
// logged with the retry settings. The disconnect callback runs with the main lock held.
void ClientImpl::on_websocket_close() {
    Lock lock(m_mutex);
    m_connected = false;
    m_starting = false;
    m_session_live = false;
    m_connection_cv.notify_all();
    reset_connection_state();
    if (m_initial_attempt) {
        m_initial_attempt = false;
        // retrying only reflects whether reconnect_delay is set.
        const bool retrying = m_options.reconnect_delay.has_value();
        QUORL_LOG(ERROR) << (retrying ? "initial connection attempt failed" : "connection failed")
                         << log_field("retrying", retrying) << log_field("address", m_websocket->address())
                         << log_field("conn_timeout", milliseconds_of(m_options.connect_timeout))
                         << log_field("reconn_delay", milliseconds_of(m_options.reconnect_delay))
                         << log_field("max_reconn_delay", milliseconds_of(m_options.max_reconnect_delay));
    }
    if (m_report_stopped) {
        m_report_stopped = false;
        QUORL_LOG(INFO) << "client stopped";
    }
    if (m_disconnect_callback) {
        m_disconnect_callback();
    }
}

// Order is checked before dispatch. An unparseable message restarts the session, while a second
// Hello, or a first message that is not a Hello, fails the client. restart and fail only queue an
// action, so this returns at once with the main lock still held.
void ClientImpl::on_websocket_message(const std::string& bytes) {
    Lock lock(m_mutex);
    if (!m_session_live) {
        QUORL_LOG(DEBUG) << "dropped a message of a closed connection" << log_field("size", bytes.size());
        return;
    }
    ServerMessage message;
    if (!message.ParseFromString(bytes)) {
        QUORL_SESSION_LOG(ERROR) << "failed to parse server message";
        restart();
        return;
    }
    if (message.data_case() == ServerMessage::kHello) {
        if (m_hello.has_value()) {
            QUORL_SESSION_LOG(FATAL) << "protocol: received more than one Hello message";
            fail();
            return;
        }
    } else if (!m_hello.has_value()) {
        // Uses the plain log macro, because without a Hello there is no client id.
        QUORL_LOG(FATAL) << "protocol: first message is not a Hello message";
        fail();
        return;
    }
    handle_message(message);
}

void ClientImpl::handle_message(const ServerMessage& message) {
    // Unknown data cases, including an unset one, restart the session rather than failing it.
    switch (message.data_case()) {
    case ServerMessage::kHello:
        on_hello(message.hello());
        break;
    case ServerMessage::kRequest:
        on_request(message.request());
        break;
    case ServerMessage::kSuccess:
        on_success(message.success());
        break;
    case ServerMessage::kRequestClosed:
        on_request_closed(message.request_closed());
        break;
    case ServerMessage::kClose:
        on_close(message.close());
        break;
    default:
        QUORL_SESSION_LOG(ERROR) << "protocol: unrecognized server message"
                                 << log_field("data_case", static_cast<int>(message.data_case()));
        restart();
        break;
    }
}

// The constraints are validated before the greeting is stored. A chunk size of 0 or above
// max_chunk_size fails the client. When min_cache_duration is set, the server's cache_duration
// must be non-zero and its count at least the option's count. Example: an option of 60000 with
// cache_duration 30000 fails; 60000 passes.
void ClientImpl::on_hello(const Hello& hello) {
    if (!hello.has_constraints()) {
        QUORL_LOG(FATAL) << "the server did not send any constraints";
        fail();
        return;
    }
    const auto& constraints = hello.constraints();
    if (constraints.chunk_size() == 0 || constraints.chunk_size() > max_chunk_size) {
        QUORL_LOG(FATAL) << "the server sent an unacceptable chunk size"
                         << log_field("chunk_size", constraints.chunk_size());
        fail();
        return;
    }
    if (m_options.min_cache_duration.has_value()) {
        if (constraints.cache_duration() == 0) {
            QUORL_LOG(FATAL) << "the server does not support response caching";
            fail();
            return;
        }
        if (static_cast<std::int64_t>(constraints.cache_duration()) < m_options.min_cache_duration->count()) {
            QUORL_LOG(FATAL) << "the server does not cache responses long enough"
                             << log_field("cache_duration", constraints.cache_duration());
            fail();
            return;
        }
    }
    // ready() holds only from here. With nothing registered and idle_without_content set, idleness
    // is requested at once, so an unused session can disconnect.
    m_hello = hello;
    if (m_registry.empty() && m_options.idle_without_content) {
        request_idle(true);
    }
    QUORL_SESSION_LOG(INFO) << "ready" << log_field("base_url", hello.base_url());
    if (m_ready_callback) {
        m_ready_callback();
    }
    // Wakes the second phase of wait_until_ready.
    m_connection_cv.notify_all();
}

// A server Close restarts the session rather than failing the client.
void ClientImpl::on_close(const Close& close) {
    QUORL_SESSION_LOG(ERROR) << "connection closed by server" << log_field("message", close.message());
    restart();
}

// Called from the transport thread and from serve threads through the handler's send function.
// m_send_mutex serialises the calls, and no main lock is taken, so it works with or without that
// lock held. An empty serialisation, or a send_binary result of zero or less, restarts the
// session.
bool ClientImpl::send(const ClientMessage& message) {
    std::lock_guard lock(m_send_mutex);
    const std::string bytes = message.SerializeAsString();
    if (bytes.empty()) {
        QUORL_LOG(ERROR) << "failed to serialize client message"
                         << log_field("data_case", static_cast<int>(message.data_case()));
        restart();
        return false;
    }
    const auto result = m_websocket->send_binary(bytes.data(), bytes.size());
    if (result <= 0) {
        QUORL_LOG(ERROR) << "failed to send message" << log_field("retval", result);
        restart();
        return false;
    }
    return true;
}

// Manager

void ClientImpl::restart() {
    // A queued Fail is never downgraded, and repeated restarts collapse into one.
    std::lock_guard lock(m_manager_mutex);
    if (m_pending_action == Action::Fail) {
        QUORL_LOG(WARN) << "manager: already failing, skipping restart";
        return;
    }
    if (m_pending_action == Action::Restart) {
        QUORL_LOG(WARN) << "manager: already restarting, skipping restart";
        return;
    }
    m_pending_action = Action::Restart;
    m_manager_cv.notify_all();
}

// Fail overrides a queued Restart; a repeated Fail is dropped.
void ClientImpl::fail() {
    std::lock_guard lock(m_manager_mutex);
    if (m_pending_action == Action::Restart) {
        QUORL_LOG(WARN) << "manager: failing, overwriting pending restart";
    } else if (m_pending_action == Action::Fail) {
        QUORL_LOG(WARN) << "manager: already failing, skipping";
        return;
    }
    m_pending_action = Action::Fail;
    m_manager_cv.notify_all();
}

// The only consumer of m_pending_action, m_idle_changed and m_retired. Each pass handles one thing
// in priority order: shutdown, joining retired handlers, re-evaluating idleness, then the idle
// deadline or the pending action; otherwise it waits. The manager mutex is dropped around any work
// that takes the main lock, since main comes first in the lock order.
void ClientImpl::manager_loop() {
    using clock = std::chrono::steady_clock;
    // The idle deadline, while armed.
    bool idle_armed = false;
    // The deadline is armed once per idle period, and repeated idle requests do not push it back.
    clock::time_point idle_deadline{};
    std::unique_lock lock(m_manager_mutex);
    while (true) {
        if (m_shutdown) {
            return;
        }
        if (!m_retired.empty()) {
            lock.unlock();
            join_retired();
            lock.lock();
            continue;
        }
        if (m_idle_changed) {
            m_idle_changed = false;
            lock.unlock();
            // active is read under the main lock with the manager mutex released. It may be stale
            // by the time it is used, which is why idle_disconnect checks again.
            bool active = false;
            {
                Lock main_lock(m_mutex);
                active = m_started && m_connected;
            }
            lock.lock();
            // Example: with disconnect_after_idle at 30000 ms, an idle request while connected
            // arms a deadline 30 s ahead, and a later request_idle(false) disarms it on the next
            // pass.
            if (m_idle_requested && active) {
                if (!idle_armed && m_options.disconnect_after_idle.has_value()) {
                    idle_deadline = clock::now() + *m_options.disconnect_after_idle;
                    idle_armed = true;
                }
            } else {
                idle_armed = false;
            }
            continue;
        }
        // With no deadline due and no action, it sleeps until the deadline or a notify, and
        // spurious wakeups just loop.
        const bool idle_due = idle_armed && clock::now() >= idle_deadline;
        if (!idle_due && m_pending_action == Action::None) {
            if (idle_armed) {
                m_manager_cv.wait_until(lock, idle_deadline);
            } else {
                m_manager_cv.wait(lock);
            }
            continue;
        }
        if (idle_due) {
            idle_armed = false;
            lock.unlock();
            idle_disconnect();
            lock.lock();
            continue;
        }
        // The action is taken and cleared under the manager mutex, then performed without it, so
        // restart() or fail() called during perform queues a new action instead of deadlocking.
        const Action action = std::exchange(m_pending_action, Action::None);
        lock.unlock();
        perform(action);
        lock.lock();
    }
}

// Checks again under the main lock that idleness is still requested and that the client is started
// and connected, since any of these may have changed after the deadline fired.
void ClientImpl::idle_disconnect() {
    Lock lock(m_mutex);
    {
        std::lock_guard manager_lock(m_manager_mutex);
        if (!m_idle_requested) {
            return;
        }
    }
    if (!m_started || !m_connected) {
        return;
    }
    QUORL_SESSION_LOG(INFO) << "disconnecting after idle"
                            << log_field("duration", milliseconds_of(m_options.disconnect_after_idle));
    // Still started: the next start() or registration connects again.
    internal_stop(lock, false);
}

// Both actions are ignored when the client is no longer started, for example after a stop() that
// followed the queueing. Fail stops the transport, clears m_started and then runs the failed
// callback under the main lock. Restart keeps m_started and drops the session. It sets m_starting
// so start() and wait_until_ready do not start the transport a second time.
void ClientImpl::perform(Action action) {
    Lock lock(m_mutex);
    if (action == Action::Fail) {
        if (!m_started) {
            return;
        }
        internal_stop(lock, false);
        m_started = false;
        if (m_failed_callback) {
            m_failed_callback();
        }
    } else if (action == Action::Restart) {
        if (!m_started) {
            return;
        }
        // The reconnect goes through the websocket's growing delay, like any other.
        m_session_live = false;
        reset_connection_state();
        m_starting = true;
        m_websocket->restart();
    }
}

// Registry

std::shared_ptr<ContentHandle> ClientImpl::register_content(std::shared_ptr<ContentSource> source,
                                                            const ContentInfo& info) {
    // Uses the connect timeout, or the websocket default when it is unset.
    return register_content(std::move(source), info,
                            m_options.connect_timeout.value_or(websocket::default_connect_timeout));
}

// Rejects a null or empty source. Under the main lock it then refuses a duplicate path, waits for
// readiness (which may start the transport or throw) and checks the server constraints. Only then
// is the handler built, with the current Hello and a send function, its serve thread started and
// the handle stored under its path.
std::shared_ptr<ContentHandle> ClientImpl::register_content(std::shared_ptr<ContentSource> source,
                                                            const ContentInfo& info,
                                                            std::chrono::milliseconds timeout) {
    if (!source) {
        throw MalformedContentException("the content handle cannot be null");
    }
    if (source->size() == 0) {
        throw MalformedContentException("the content cannot have a size of zero");
    }
    Lock lock(m_mutex);
    // Cleared before waiting, so the manager cannot idle-disconnect while this registration waits
    // for the connection.
    request_idle(false);
    // Whatever the outcome, the client is idle exactly when nothing is registered.
    struct IdleUpdate {
        // Runs on every exit, each throw included, and requests idleness exactly when the registry
        // is empty, whether or not idle_without_content is set.
        ClientImpl& client;
        ~IdleUpdate() { client.request_idle(client.m_registry.empty()); }
    } idle_update{*this};

    if (m_registry.contains(info.path)) {
        throw PathAlreadyRegisteredException(
            "content under this path is already registered with this client");
    }
    // The result is ignored, since false only means the client was already ready.
    wait_until_ready(lock, timeout);
    check_content_constraints(*source, info);

    auto handler =
        std::make_shared<RequestHandler>(info, std::move(source), *m_hello, RequestHandler::Options{},
                                         [this](const ClientMessage& message) { return send(message); });
    handler->spawn_serve_thread();
    auto handle = std::make_shared<InternalContentHandle>(make_url(info.path), std::move(handler));
    m_registry.emplace(info.path, handle);
    return handle;
}

// Needs m_hello, so it runs only after wait_until_ready. The media type is the content type up to
// the first ';', compared exactly with the accepted list. "text/plain; charset=utf-8" is checked
// as "text/plain", while "text/plain ;x" keeps its space. A filename, when present, must not be
// empty.
void ClientImpl::check_content_constraints(ContentSource& source, const ContentInfo& info) const {
    const auto& constraints = m_hello->constraints();
    if (source.size() > constraints.max_content_size()) {
        throw UnacceptableContentException("content of this size is not accepted by the server: " +
                                           std::to_string(source.size()) + " bytes");
    }
    const std::string& content_type = source.content_type();
    const std::string media_type = content_type.substr(0, content_type.find(';'));
    const auto& accepted = constraints.accepted_content_types();
    if (std::find(accepted.begin(), accepted.end(), media_type) == accepted.end()) {
        throw UnacceptableContentException("the content type is not accepted by the server");
    }
    if (info.filename.has_value() && info.filename->empty()) {
        throw UnacceptableContentException("the attachment filename may not be empty");
    }
}

// The signature is HMAC-SHA256 over "client_id/path", keyed with the connection secret and encoded
// with base64_raw_url_encode. The URL is therefore base_url/client_id/signature/path, tied to the
// current session's Hello.
std::string ClientImpl::make_url(const std::string& path) const {
    const std::string signature = util::base64_raw_url_encode(
        util::hmac_sha256(m_hello->client_id() + "/" + path, m_hello->connection_secret()));
    return m_hello->base_url() + "/" + m_hello->client_id() + "/" + signature + "/" + path;
}

namespace {

// Only handles created by ClientImpl are accepted; any other ContentHandle implementation throws
// instead of being ignored.
std::shared_ptr<InternalContentHandle> internal_handle(const std::shared_ptr<ContentHandle>& handle) {
    if (!handle) {
        throw MalformedContentException("the content handle cannot be null");
    }
    auto internal = std::dynamic_pointer_cast<InternalContentHandle>(handle);
    if (!internal) {
        throw MalformedContentException("the content handle has the wrong type");
    }
    return internal;
}

} // namespace

// The stored pointer is compared too, so a stale handle whose path was registered again leaves the
// newer registration alone. Retiring runs the unregistered callback, and the handle's in-flight
// requests are dropped. Idleness is re-evaluated even when nothing was removed.
void ClientImpl::unregister_content(std::shared_ptr<ContentHandle> handle) {
    const auto internal = internal_handle(handle);
    Lock lock(m_mutex);
    const auto it = m_registry.find(internal->path());
    // A handle of an earlier registration under the same path is no longer registered.
    if (it != m_registry.end() && it->second == internal) {
        retire(internal);
        {
            std::lock_guard request_lock(m_request_mutex);
            std::erase_if(m_requests, [&](const auto& entry) { return entry.second.handle == internal; });
        }
        m_registry.erase(it);
    }
    if (m_registry.empty() && m_options.idle_without_content) {
        request_idle(true);
    }
}

// Returns a snapshot; later registrations or retirements do not change it.
std::vector<std::shared_ptr<ContentHandle>> ClientImpl::content() {
    Lock lock(m_mutex);
    std::vector<std::shared_ptr<ContentHandle>> result;
    result.reserve(m_registry.size());
    for (const auto& [path, handle] : m_registry) {
        result.push_back(handle);
    }
    return result;
}

// Returns false for handles dropped by a reconnect, stop or failure, because
// reset_connection_state clears the registry.
bool ClientImpl::is_registered(std::shared_ptr<ContentHandle> handle) {
    const auto internal = internal_handle(handle);
    Lock lock(m_mutex);
    const auto it = m_registry.find(internal->path());
    return it != m_registry.end() && it->second == internal;
}

// Requests (transport thread, main lock held)

void ClientImpl::on_request(const Request& request) {
    // Runs on the transport thread with the main lock held, then takes the request mutex. A
    // duplicate id, or a request over the limit, restarts the session. A request for a registered
    // path is handed to that handler with response_sent as its completion. A request for an
    // unknown path gets an immediate empty response and is not tracked.
    std::lock_guard request_lock(m_request_mutex);
    if (m_requests.contains(request.id())) {
        QUORL_SESSION_LOG(ERROR) << "protocol: request id already in use" << log_field("rid", request.id());
        restart();
        return;
    }
    const auto it = m_registry.find(request.path());
    InternalContentHandle* handle = it != m_registry.end() ? it->second.get() : nullptr;
    QUORL_SESSION_LOG(DEBUG) << "received request" << log_field("rid", request.id())
                             << log_field("path", request.path());
    // The limit is checked before branching, so requests for unknown paths count against the
    // window too.
    if (check_request_limit(handle)) {
        QUORL_SESSION_LOG(ERROR) << "too many requests" << log_field("rid", request.id())
                                 << log_field("path", request.path());
        restart();
        return;
    }
    if (handle != nullptr) {
        // The entry is inserted before serve_request, so a completion or Success arriving right
        // after finds it.
        m_requests.emplace(request.id(), RequestEntry{it->second, false});
        handle->handler()->serve_request(request, [this, id = request.id()] { response_sent(id); });
        return;
    }
    QUORL_SESSION_LOG(DEBUG) << "empty response" << log_field("rid", request.id())
                             << log_field("path", request.path());
    ClientMessage message;
    message.mutable_empty_response()->set_request_id(request.id());
    send(message);
}

// Returns true when the request must be refused. For registered content with min_cache_duration of
// 60000 ms, requests at 0 s and 30 s trip it. A request at 61 s passes and becomes the new
// reference. For unknown paths a sliding window keeps the timestamps within it, and each request
// is recorded, refused ones included. With a limit of (3, 10 s), the fourth request within 10 s
// trips it.
bool ClientImpl::check_request_limit(InternalContentHandle* handle) {
    const auto now = std::chrono::steady_clock::now();
    if (handle != nullptr) {
        if (!m_options.min_cache_duration.has_value()) {
            return false;
        }
        if (!handle->requested) {
            handle->requested = true;
            handle->last_request_time = now;
            return false;
        }
        if (now - handle->last_request_time <= *m_options.min_cache_duration) {
            return true;
        }
        handle->last_request_time = now;
        return false;
    }
    if (!m_options.no_content_request_limit.has_value()) {
        return false;
    }
    const auto [count, window] = *m_options.no_content_request_limit;
    while (!m_request_timestamps.empty() && now - m_request_timestamps.front() > window) {
        m_request_timestamps.pop_front();
    }
    m_request_timestamps.push_back(now);
    return m_request_timestamps.size() > count;
}

void ClientImpl::response_sent(std::uint64_t request_id) {
    // Called when the handler's last chunk has been sent; it takes only the request mutex, not the
    // main lock.
    complete_half(request_id, "served a request that is not registered anymore");
}

void ClientImpl::on_success(const Success& success) {
    complete_half(success.request_id(), "received success for an unknown request id");
}

// A request is served once the client has sent its last chunk and the server has confirmed it, in
// either order.
void ClientImpl::complete_half(std::uint64_t request_id, const char* unknown) {
    // The first of the two halves only marks the entry. The second runs the served callback under
    // the handle's lock, logs with the handler's client id rather than the session field, which
    // expects the main lock, and erases the entry. An id no longer tracked, for example after
    // unregister or reset, is only logged.
    std::lock_guard request_lock(m_request_mutex);
    const auto it = m_requests.find(request_id);
    if (it == m_requests.end()) {
        QUORL_LOG(WARN) << unknown << log_field("rid", request_id);
        return;
    }
    if (!it->second.half_completed) {
        it->second.half_completed = true;
        return;
    }
    const auto handle = it->second.handle;
    {
        std::lock_guard handle_lock(handle->m_mutex);
        if (handle->m_served_callback) {
            handle->m_served_callback();
        }
    }
    const auto& handler = *handle->handler();
    QUORL_LOG(INFO).trailing(log_field("cid", handler.client_id()))
        << "served request" << log_field("rid", request_id) << log_field("size", handler.content_size())
        << log_field("path", handle->path());
    m_requests.erase(it);
}

void ClientImpl::on_request_closed(const RequestClosed& closed) {
    // Cancels that request in its handler and drops the entry, so a later response_sent or Success
    // for it only logs a warning.
    std::lock_guard request_lock(m_request_mutex);
    const auto it = m_requests.find(closed.request_id());
    if (it == m_requests.end()) {
        QUORL_SESSION_LOG(WARN) << "protocol: received request closed for an unknown request id"
                                << log_field("rid", closed.request_id())
                                << log_field("message", closed.message());
        return;
    }
    it->second.handle->handler()->cancel_request(closed.request_id());
    QUORL_SESSION_LOG(WARN) << "request failed" << log_field("rid", closed.request_id())
                            << log_field("message", closed.message());
    m_requests.erase(it);
}

// Options

void validate_client_options(const ClientOptions& options) {
    // Throws std::runtime_error at the first violation. For no_content_request_limit, the pair of
    // the largest uint64 count with a zero window gets its own message; otherwise both values must
    // be positive.
    if (options.min_cache_duration.has_value() && options.min_cache_duration->count() < 1) {
        throw std::runtime_error("min_cache_duration must be greater than zero");
    }
    if (options.no_content_request_limit.has_value()) {
        const auto& [count, window] = *options.no_content_request_limit;
        if (count == std::numeric_limits<std::uint64_t>::max() && window.count() == 0) {
            throw std::runtime_error("no_content_request_limit must be explicitly set to a value");
        }
        if (count == 0 || window.count() < 1) {
            throw std::runtime_error("no_content_request_limit pair values must be greater than zero");
        }
    }
    if (options.disconnect_after_idle.has_value() && options.disconnect_after_idle->count() < 1) {
        throw std::runtime_error("the disconnect_after_idle timeout must be greater than zero");
    }
    if (options.max_upload_speed.has_value()) {
        if (*options.max_upload_speed == 0) {
            throw std::runtime_error("max_upload_speed may not be zero");
        }
        throw std::runtime_error("max_upload_speed is not yet implemented");
    }
    if (options.connect_timeout.has_value() && options.connect_timeout->count() < 1) {
        throw std::runtime_error("the connect timeout must be greater than zero");
    }
    if (options.ping_interval.has_value() && options.ping_interval->count() < 1) {
        throw std::runtime_error("the ping interval must be greater than zero");
    }
    // max_reconnect_delay needs a reconnect_delay and must exceed it: 1000 and 1000 fails, while
    // 1000 and 2000 passes.
    if (options.reconnect_delay.has_value()) {
        if (options.reconnect_delay->count() < 1) {
            throw std::runtime_error("the reconnect delay must be greater than zero");
        }
        if (options.max_reconnect_delay.has_value() &&
            *options.max_reconnect_delay <= *options.reconnect_delay) {
            throw std::runtime_error("the maximum reconnect delay must be greater than the reconnect delay");
        }
    } else if (options.max_reconnect_delay.has_value()) {
        throw std::runtime_error("the maximum reconnect delay may only be setwhen a reconnect delay is set");
    }
}

// Facade

Client::Client(const std::string& address, ClientOptions options)
    : m_impl(std::make_unique<ClientImpl>(address, std::move(options))) {}

Client::Client(Client&& other) noexcept = default;

Client::~Client() = default;

// The get area points directly into the vector, so the vector must outlive this buffer and must
// not be resized while it is read.
BufferContentSource::MemoryStreamBuffer::MemoryStreamBuffer(const std::vector<char>& bytes) {
    char* begin = const_cast<char*>(bytes.data()); // the get area is only read
    setg(begin, begin, begin + bytes.size());
}

// The istream base is built with a null buffer because m_buffer is constructed after the base;
// rdbuf attaches it once it exists.
BufferContentSource::MemoryStream::MemoryStream(const std::vector<char>& bytes)
    : std::istream(nullptr),
      m_buffer(bytes) {
    rdbuf(&m_buffer);
}

BufferContentSource::BufferContentSource(std::vector<char> bytes, std::string content_type)
    : m_bytes(std::move(bytes)),
      m_content_type(std::move(content_type)) {}

// Each call replaces the previous stream with a new one reading from the start of m_bytes, so a
// reference from an earlier call must not be used after the next call.
std::istream& BufferContentSource::stream() {
    m_stream = std::make_unique<MemoryStream>(m_bytes);
    return *m_stream;
}

} // namespace quorl
