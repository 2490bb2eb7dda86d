#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "presence/presence.h"

namespace presence {

// The program's use of the Discord IPC client: starts and stops it for one Discord application,
// switches applications, sends activities within Discord's limits and clears them at once or after
// a delay that a later update cancels. The IPC client is global, so one object is in use at a time.
//
// Threads: main_loop runs on the owner's presence-loop thread and is the only place where the
// callbacks run (without this object's lock, so they may call update, clear and cancel_clear);
// every other operation may come from any thread.
//
// Lock order: this object's lock first; `handlers_mutex` and the IPC client's locks inside it, for
// short steps.
class DiscordPresence final : public Presence {
public:
    using Clock = std::chrono::steady_clock;

    explicit DiscordPresence(std::string application_id);
    ~DiscordPresence();
    DiscordPresence(const DiscordPresence&) = delete;
    DiscordPresence& operator=(const DiscordPresence&) = delete;

    void on_connect(ConnectCallback callback) override;
    void on_disconnect(CodeCallback callback) override;
    void on_error(CodeCallback callback) override;
    void on_cleared(ClearedCallback callback) override;
    void main_loop(std::chrono::milliseconds interval) override;
    void stop() override;
    void connect() override;
    bool connected() const override;
    void update(DiscordPresenceInfo& info) override;
    void clear(std::chrono::milliseconds delay) override;
    void cancel_clear() override;

    // Switches to another Discord application; while running the connection is rebuilt for it.
    void application_id(std::string id);
    std::string application_id() const;

private:
    // A handler for the IPC client that reads the stored callback under this object's lock and
    // calls it without the lock.
    std::function<void(int, const char*)> code_handler(CodeCallback DiscordPresence::*callback);

    void internal_discord_shutdown();
    void internal_discord_init(const std::string& id);
    // Returns whether a clear command went out, so that the caller reports it once unlocked.
    bool internal_clear();
    void internal_cancel_clear();
    void report_cleared();

    static void on_discord_ready(const DiscordUser* user);
    static void on_discord_disconnected(int code, const char* message);
    static void on_discord_errored(int code, const char* message);

    bool m_running = false;
    std::atomic<bool> m_cleared{true};
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    Clock::time_point m_clear_due = Clock::time_point::max();
    std::string m_application_id;
    ConnectCallback m_connect_callback;
    CodeCallback m_disconnect_callback;
    CodeCallback m_error_callback;
    ClearedCallback m_cleared_callback;

    static std::atomic<bool> is_connected;

    // The IPC client's callbacks are plain functions; these reach the object in use. Each is
    // copied under `handlers_mutex` and called after it is released (a leaf lock).
    static std::mutex handlers_mutex;
    static std::function<void(const DiscordUser&)> discord_ready_handler;
    static std::function<void(int, const char*)> discord_disconnected_handler;
    static std::function<void(int, const char*)> discord_errored_handler;
};

} // namespace presence
