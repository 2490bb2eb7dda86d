#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "quorl/log.h"

namespace quorl {

// How the websocket connection is opened and kept. Durations are milliseconds.
struct WebsocketOptions {
    // Extra headers of the opening request, sent in key order.
    std::map<std::string, std::string> headers;
    // "user:password"; the opening request then carries Basic authorization. It is sent only over
    // "wss", or over "ws" to a loopback host.
    std::optional<std::string> basic_authorization;
    // The one certificate authority to trust, as a PEM file (a Qt resource path ":/..." is allowed)
    // or as PEM bytes. A certificate that cannot be read fails the connection instead of falling
    // back to the system's authorities.
    std::optional<std::string> ca_certificate_path;
    std::optional<std::string> ca_certificate;
    std::optional<std::chrono::milliseconds> connect_timeout;     // absent: default_connect_timeout
    std::optional<std::chrono::milliseconds> ping_interval;       // absent: default_ping_interval
    std::optional<std::chrono::milliseconds> reconnect_delay;     // absent: no automatic reconnect
    std::optional<std::chrono::milliseconds> max_reconnect_delay; // absent: the delay does not grow
};

namespace websocket {

inline constexpr std::chrono::milliseconds default_connect_timeout{10000};
inline constexpr std::chrono::milliseconds default_ping_interval{20000};

// Incoming messages and frames above this size close the connection: the server's messages are a
// greeting, requests and short notices.
inline constexpr std::uint64_t max_incoming_message_size = 64 * 1024;

// The transport's log threshold (initially ERROR) and callback (initially default_log_handler; an
// empty function restores it). The callback receives lines prefixed with "qt: " and runs with the
// transport's log lock held: it must not call back into the log.
void log_level(LogLevel level);
LogLevel log_level();
void log_handler(LogHandler handler);
void log_message(LogLevel level, const std::string& text);

inline bool transport_logs(LogLevel level) {
    return static_cast<int>(level) >= static_cast<int>(log_level());
}

// A websocket client that keeps one connection open while it is started. Callbacks run on the
// transport's own thread, one at a time.
class IClient {
public:
    using OpenCallback = std::function<void()>;
    using CloseCallback = std::function<void()>;
    using MessageCallback = std::function<void(const std::string&)>;

    virtual ~IClient() = default;

    virtual const std::string& address() const = 0;
    // Callback setters throw std::runtime_error "websocket client already started" while started.
    virtual void on_open(OpenCallback callback) = 0;
    virtual void on_close(CloseCallback callback) = 0;
    virtual void on_message(MessageCallback callback) = 0;
    // Queue one message for the current connection and return at once: the byte count, or 0 when
    // not connected. A message queued for a connection that closes before it goes out is dropped,
    // never sent on the next one.
    virtual std::int64_t send_binary(const char* data, std::size_t size) = 0;
    virtual std::int64_t send_text(const char* data, std::size_t size) = 0;
    // start() and stop() return at once and never throw.
    virtual void start() = 0;
    virtual void stop() = 0;
    // Aborts the connection and returns when that is done; a started client reconnects by its
    // reconnect rule. Never call it on the transport thread's callbacks' behalf while holding a
    // lock that those callbacks take.
    virtual void terminate() = 0;
    // Closes the connection of a started client and opens the next one through the reconnect
    // delay, as after any other disconnect (at once when no reconnect delay is configured).
    virtual void restart() = 0;
};

// Keeps the address, options, state flags and callbacks, and validates the options.
class BaseClient : public IClient {
public:
    // Throws std::runtime_error on invalid options.
    BaseClient(std::string address, WebsocketOptions options);

    const std::string& address() const override { return m_address; }
    void on_open(OpenCallback callback) override;
    void on_close(CloseCallback callback) override;
    void on_message(MessageCallback callback) override;
    void start() override;
    void stop() override;
    void terminate() override;
    void restart() override;

protected:
    virtual void internal_start() = 0;
    virtual void internal_stop() = 0;
    virtual void internal_terminate() = 0;
    virtual void internal_restart() = 0;

    const std::string m_address;
    const WebsocketOptions m_options;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_connected{false};
    // Guards the callbacks, which are replaced only while not started and copied out on the
    // transport thread, which may still be delivering an event after stop().
    mutable std::mutex m_callback_mutex;
    OpenCallback m_open_callback;
    CloseCallback m_close_callback;
    MessageCallback m_message_callback;
};

// The websocket client that other code constructs: owns the Qt transport (its thread runs from
// construction to destruction). Destroy it on any thread but the transport thread.
class Client final : public IClient {
public:
    // Throws what the option validation throws.
    Client(const std::string& address, const WebsocketOptions& options);
    ~Client() override;

    const std::string& address() const override { return m_impl->address(); }
    void on_open(OpenCallback callback) override { m_impl->on_open(std::move(callback)); }
    void on_close(CloseCallback callback) override { m_impl->on_close(std::move(callback)); }
    void on_message(MessageCallback callback) override { m_impl->on_message(std::move(callback)); }
    std::int64_t send_binary(const char* data, std::size_t size) override {
        return m_impl->send_binary(data, size);
    }
    std::int64_t send_text(const char* data, std::size_t size) override {
        return m_impl->send_text(data, size);
    }
    void start() override { m_impl->start(); }
    void stop() override { m_impl->stop(); }
    void terminate() override { m_impl->terminate(); }
    void restart() override { m_impl->restart(); }

private:
    std::unique_ptr<IClient> m_impl;
};

// "RemoteHostClosedError" -> "remote host closed": blanks before capitals, lower case, last word
// dropped.
std::string enum_key_words(const char* name);

} // namespace websocket

} // namespace quorl
