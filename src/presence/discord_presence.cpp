/*
 * Drives the Discord IPC client for one application at a time. The on_* methods store callbacks
 * under the object's lock and install static handlers that the client's plain-function callbacks
 * reach. main_loop pumps those callbacks and performs clears that fell due, dropping the lock
 * whenever a callback may take it again. update cancels any pending clear, and clear either sends
 * at once or sets a deadline that only moves earlier. m_cleared makes sure each shown activity is
 * cleared and reported once. connect sets the running flag that keeps main_loop going, and stop
 * clears it and wakes the loop.
 */
#include "presence/discord_presence.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace presence {

std::atomic<bool> DiscordPresence::is_connected{false};
std::mutex DiscordPresence::handlers_mutex;
std::function<void(const DiscordUser&)> DiscordPresence::discord_ready_handler;
std::function<void(int, const char*)> DiscordPresence::discord_disconnected_handler;
std::function<void(int, const char*)> DiscordPresence::discord_errored_handler;

DiscordPresence::DiscordPresence(std::string application_id) : m_application_id(std::move(application_id)) {}

// The static handlers are dropped first, so a callback that arrives during shutdown can no longer
// reach this object. The two locks are never held together here.
DiscordPresence::~DiscordPresence() {
    {
        std::lock_guard lock(handlers_mutex);
        discord_ready_handler = nullptr;
        discord_disconnected_handler = nullptr;
        discord_errored_handler = nullptr;
    }
    std::lock_guard lock(m_mutex);
    internal_discord_shutdown();
}

void DiscordPresence::on_connect(ConnectCallback callback) {
    std::lock_guard lock(m_mutex);
    m_connect_callback = std::move(callback);
    std::lock_guard handlers_lock(handlers_mutex);
    // The handler captures this object. It copies the stored callback under m_mutex and calls it
    // unlocked, so the callback may call update, clear or cancel_clear.
    discord_ready_handler = [this](const DiscordUser& user) {
        ConnectCallback stored;
        {
            std::lock_guard object_lock(m_mutex);
            stored = m_connect_callback;
        }
        if (stored) {
            stored(user);
        }
    };
}

// Shared by on_disconnect and on_error. The member pointer picks which stored callback is read
// when the event arrives, so a callback replaced later is still picked up. A null message becomes
// an empty string.
std::function<void(int, const char*)> DiscordPresence::code_handler(CodeCallback DiscordPresence::*callback) {
    return [this, callback](int code, const char* message) {
        CodeCallback stored;
        {
            std::lock_guard object_lock(m_mutex);
            stored = this->*callback;
        }
        if (stored) {
            stored(code, message != nullptr ? message : "");
        }
    };
}

void DiscordPresence::on_disconnect(CodeCallback callback) {
    std::lock_guard lock(m_mutex);
    m_disconnect_callback = std::move(callback);
    std::lock_guard handlers_lock(handlers_mutex);
    discord_disconnected_handler = code_handler(&DiscordPresence::m_disconnect_callback);
}

void DiscordPresence::on_error(CodeCallback callback) {
    std::lock_guard lock(m_mutex);
    m_error_callback = std::move(callback);
    std::lock_guard handlers_lock(handlers_mutex);
    discord_errored_handler = code_handler(&DiscordPresence::m_error_callback);
}

void DiscordPresence::on_cleared(ClearedCallback callback) {
    std::lock_guard lock(m_mutex);
    m_cleared_callback = std::move(callback);
}

// The connection is marked before any handler runs, so connected() is already true inside the
// connect callback. Without a user the callback is skipped, but the flag is still set.
void DiscordPresence::on_discord_ready(const DiscordUser* user) {
    is_connected = true;
    std::function<void(const DiscordUser&)> handler;
    {
        std::lock_guard lock(handlers_mutex);
        handler = discord_ready_handler;
    }
    if (handler && user != nullptr) {
        handler(*user);
    }
}

void DiscordPresence::on_discord_disconnected(int code, const char* message) {
    is_connected = false;
    std::function<void(int, const char*)> handler;
    {
        std::lock_guard lock(handlers_mutex);
        handler = discord_disconnected_handler;
    }
    if (handler) {
        handler(code, message);
    }
}

void DiscordPresence::on_discord_errored(int code, const char* message) {
    std::function<void(int, const char*)> handler;
    {
        std::lock_guard lock(handlers_mutex);
        handler = discord_errored_handler;
    }
    if (handler) {
        handler(code, message);
    }
}

void DiscordPresence::main_loop(std::chrono::milliseconds interval) {
    std::unique_lock lock(m_mutex);
    do {
        // A due clear only runs while connected. When it sends a command, the cleared callback is
        // reported unlocked, because report_cleared takes m_mutex itself.
        if (is_connected && Clock::now() >= m_clear_due && internal_clear()) {
            lock.unlock();
            report_cleared();
            lock.lock();
        }
        lock.unlock();
        // Callbacks run without m_mutex, because the installed handlers lock it to read the stored
        // callbacks.
        Discord_RunCallbacks();
        lock.lock();
        // The wait ends early when stop() clears m_running; otherwise it lasts one interval.
        m_wake.wait_for(lock, interval, [&] { return !m_running; });
    } while (m_running);
    internal_discord_shutdown();
}

void DiscordPresence::stop() {
    {
        std::lock_guard lock(m_mutex);
        internal_discord_shutdown();
        m_running = false;
    }
    m_wake.notify_all();
}

// Any earlier connection is shut down first, so calling connect again restarts the client for the
// current application id.
void DiscordPresence::connect() {
    std::lock_guard lock(m_mutex);
    internal_discord_shutdown();
    m_running = true;
    internal_discord_init(m_application_id);
}

bool DiscordPresence::connected() const {
    return is_connected;
}

// A pending delayed clear is cancelled so it cannot erase the new activity, and m_cleared is reset
// so the next clear sends a command. The texts of `activity` point into `info` and the copies it
// keeps.
void DiscordPresence::update(DiscordPresenceInfo& info) {
    std::lock_guard lock(m_mutex);
    internal_cancel_clear();
    m_cleared = false;
    const DiscordRichPresence activity = info.to_discord();
    Discord_UpdatePresence(&activity);
}

// Example: a clear due in 2 s followed by clear(5 s) keeps the 2 s deadline. After cancel_clear
// the deadline is max, so std::min picks now + delay.
void DiscordPresence::clear(std::chrono::milliseconds delay) {
    bool cleared = false;
    {
        std::lock_guard lock(m_mutex);
        if (delay.count() <= 0) {
            cleared = internal_clear();
        } else {
            m_clear_due = std::min(m_clear_due, Clock::now() + delay);
        }
    }
    if (cleared) {
        report_cleared();
    }
}

void DiscordPresence::cancel_clear() {
    std::lock_guard lock(m_mutex);
    internal_cancel_clear();
}

void DiscordPresence::application_id(std::string id) {
    std::lock_guard lock(m_mutex);
    m_application_id = std::move(id);
    if (m_running) {
        internal_discord_shutdown();
        internal_discord_init(m_application_id);
    }
}

std::string DiscordPresence::application_id() const {
    std::lock_guard lock(m_mutex);
    return m_application_id;
}

void DiscordPresence::internal_discord_shutdown() {
    // The activity is cleared before shutdown and marked cleared, so a later clear sends nothing
    // and reports nothing.
    Discord_ClearPresence();
    m_cleared = true;
    Discord_Shutdown();
    is_connected = false;
}

void DiscordPresence::internal_discord_init(const std::string& id) {
    // Only the ready, disconnected and errored events are handled; the three remaining slots stay
    // null.
    const DiscordEventCallbacks callbacks{
        on_discord_ready, on_discord_disconnected, on_discord_errored, nullptr, nullptr, nullptr};
    Discord_Initialize(id.c_str(), &callbacks, 0, nullptr);
}

bool DiscordPresence::internal_clear() {
    internal_cancel_clear();
    // Only the first clear after an update sends a command and returns true; a repeated clear
    // returns false and is not reported.
    if (m_cleared.exchange(true)) {
        return false;
    }
    Discord_ClearPresence();
    return true;
}

void DiscordPresence::internal_cancel_clear() {
    m_clear_due = Clock::time_point::max();
}

void DiscordPresence::report_cleared() {
    ClearedCallback callback;
    {
        std::lock_guard lock(m_mutex);
        callback = m_cleared_callback;
    }
    if (callback) {
        callback();
    }
}

} // namespace presence
