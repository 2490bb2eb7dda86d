/*
 * Keeps the websocket transport's own log threshold and callback, separate from the client's, and
 * the BaseClient lifecycle: options are checked on construction, callbacks can be set only before
 * start, and start, stop and restart forward to the internal hooks according to the m_started
 * flag. Client owns a ClientImpl built from the same address and options.
 */
#include "quorl/websocket/client.h"

#include <cctype>
#include <mutex>
#include <stdexcept>

#include "quorl/websocket/client_impl.h"

namespace quorl::websocket {

namespace {

std::mutex& log_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::atomic<LogLevel> threshold{LogLevel::ERROR};

LogHandler& callback() {
    static LogHandler handler = default_log_handler; // guarded by log_mutex()
    return handler;
}

// Each broken rule throws std::runtime_error; the reconnect_delay dereference is reached only when
// the first check has shown it set.
void validate(const WebsocketOptions& options) {
    if (options.max_reconnect_delay.has_value() && !options.reconnect_delay.has_value()) {
        throw std::runtime_error("reconnect_delay is required, if max_reconnect_delay is set");
    }
    if (options.max_reconnect_delay.has_value() && *options.reconnect_delay >= *options.max_reconnect_delay) {
        throw std::runtime_error("the max_reconnect_delay must be greater than the reconnect_delay");
    }
    if (options.ca_certificate.has_value() && options.ca_certificate_path.has_value()) {
        throw std::runtime_error("only one of ca_certificate and ca_certificate_path may be set");
    }
    if (options.connect_timeout.has_value() && options.connect_timeout->count() <= 0) {
        throw std::runtime_error("the connect_timeout must be greater than zero");
    }
    if (options.ping_interval.has_value() && options.ping_interval->count() <= 0) {
        throw std::runtime_error("the ping_interval must be greater than zero");
    }
}

} // namespace

void log_level(LogLevel level) {
    threshold.store(level);
}

LogLevel log_level() {
    return threshold.load();
}

void log_handler(LogHandler handler) {
    std::lock_guard lock(log_mutex());
    callback() = handler ? std::move(handler) : LogHandler(default_log_handler);
}

// No threshold is applied here; each line gets the prefix qt: before it reaches the callback,
// under the lock.
void log_message(LogLevel level, const std::string& text) {
    std::lock_guard lock(log_mutex());
    if (callback()) {
        callback()(level, "qt: " + text);
    }
}

// Splits a CamelCase name into lower-case words and drops the last word: RemoteHostClosedError
// gives remote host closed error, cut to remote host closed. A name with no inner capital is
// lowered whole, and a null name gives an empty string.
std::string enum_key_words(const char* name) {
    std::string words;
    std::size_t last_blank = std::string::npos;
    for (const char* c = name; c != nullptr && *c != '\0'; ++c) {
        if (c != name && std::isupper(static_cast<unsigned char>(*c))) {
            last_blank = words.size();
            words += ' ';
        }
        words += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    }
    if (last_blank != std::string::npos) {
        words.resize(last_blank);
    }
    return words;
}

BaseClient::BaseClient(std::string address, WebsocketOptions options)
    : m_address(std::move(address)),
      m_options(std::move(options)) {
    validate(m_options);
}

void BaseClient::on_open(OpenCallback callback) {
    std::lock_guard lock(m_callback_mutex);
    if (m_started.load()) {
        throw std::runtime_error("websocket client already started");
    }
    m_open_callback = std::move(callback);
}

void BaseClient::on_close(CloseCallback callback) {
    std::lock_guard lock(m_callback_mutex);
    if (m_started.load()) {
        throw std::runtime_error("websocket client already started");
    }
    m_close_callback = std::move(callback);
}

void BaseClient::on_message(MessageCallback callback) {
    std::lock_guard lock(m_callback_mutex);
    if (m_started.load()) {
        throw std::runtime_error("websocket client already started");
    }
    m_message_callback = std::move(callback);
}

// A second start while connected does nothing; a second start while not connected calls
// internal_start again. The flag is swapped under the callback mutex so it is ordered with the on_
// setters.
void BaseClient::start() {
    std::unique_lock lock(m_callback_mutex);
    const bool was_started = m_started.exchange(true);
    lock.unlock();
    if (was_started && m_connected.load()) {
        return;
    }
    internal_start();
}

// Only a started client is stopped, so repeated stops call internal_stop once.
void BaseClient::stop() {
    std::unique_lock lock(m_callback_mutex);
    const bool was_started = m_started.exchange(false);
    lock.unlock();
    if (was_started) {
        internal_stop();
    }
}

void BaseClient::terminate() {
    internal_terminate();
}

// Does nothing before start or after stop.
void BaseClient::restart() {
    if (m_started.load()) {
        internal_restart();
    }
}

Client::Client(const std::string& address, const WebsocketOptions& options)
    : m_impl(std::make_unique<ClientImpl>(address, options)) {}

Client::~Client() = default;

} // namespace quorl::websocket
