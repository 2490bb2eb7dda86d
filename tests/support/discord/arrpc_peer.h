#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/wait.h"

namespace test {

// The npm package arrpc, an independent Discord IPC server, run with Node.js as a child process
// that listens in `runtime_dir` (its XDG_RUNTIME_DIR) and reports every activity it receives.
class ArrpcPeer {
public:
    // Why the peer cannot run here (no node on the PATH), or empty when it can. A missing
    // installation with node present is not a reason to skip: start() then fails loudly.
    static std::optional<std::string> unavailable_reason();

    explicit ArrpcPeer(std::filesystem::path runtime_dir);
    ~ArrpcPeer();
    ArrpcPeer(const ArrpcPeer&) = delete;
    ArrpcPeer& operator=(const ArrpcPeer&) = delete;

    // Starts the peer and waits until it listens; false (with the reason in error()) otherwise.
    bool start(std::chrono::milliseconds timeout = default_timeout);
    // Ends the peer (SIGTERM) and waits for it.
    void stop();

    // Every "activity" event so far: {"activity": ..., "pid": ..., "socketId": ...}.
    std::vector<nlohmann::json> events() const;
    // When the `index`th event arrived here.
    std::chrono::steady_clock::time_point event_time(std::size_t index) const;
    // The client id of every handshake that arrpc accepted, in order.
    std::vector<std::string> client_ids() const;
    // Waits for an event, from the `from`th on, whose activity satisfies `match` (a null activity is
    // a clear) and returns the whole event.
    std::optional<nlohmann::json>
    wait_for_activity(const std::function<bool(const nlohmann::json&)>& match, std::size_t from = 0,
                      std::chrono::milliseconds timeout = default_timeout) const;
    const std::string& error() const { return m_error; }

private:
    void read_output(int fd);

    std::filesystem::path m_runtime_dir;
    pid_t m_child = -1;
    std::thread m_reader;
    std::string m_error;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_ready = false;
    bool m_ended = false;
    std::vector<nlohmann::json> m_events;
    std::vector<std::chrono::steady_clock::time_point> m_event_times;
    std::vector<std::string> m_client_ids;
};

} // namespace test
