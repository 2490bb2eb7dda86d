#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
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

// A Discord client as the IPC client sees it: a unix socket server in a folder of the test's own
// that records every frame, answers the handshake with READY (at once, late or never), echoes an
// answer to every command with a nonce, and can be told to misbehave. Every action runs on the
// server's own thread; the scripting calls return once it is done.
class FakeDiscordServer {
public:
    struct Frame {
        std::uint32_t opcode = 0;
        std::string payload;
        std::chrono::steady_clock::time_point time;
        // 1 for the first connection accepted, 2 for the next, and so on.
        int connection = 0;

        // The payload as JSON; null when it does not parse.
        nlohmann::json json() const;
    };

    // Listens at `socket_path` (its folder must exist).
    explicit FakeDiscordServer(std::filesystem::path socket_path);
    ~FakeDiscordServer();
    FakeDiscordServer(const FakeDiscordServer&) = delete;
    FakeDiscordServer& operator=(const FakeDiscordServer&) = delete;

    const std::filesystem::path& path() const { return m_path; }

    // How the handshake is answered from now on: empty waits for ever, zero answers at once.
    void set_ready_delay(std::optional<std::chrono::milliseconds> delay);
    // A handshake with an empty client id is answered with a close frame (code 4000), as Discord
    // does. On by default.
    void set_refuse_empty_client_id(bool refuse);
    // The next command with a nonce is answered with an ERROR carrying this data object.
    void answer_next_with_error(nlohmann::json data);
    // Adds members to the "user" object of later READY messages (null members are removed).
    void set_ready_user(nlohmann::json user);

    // Actions on the newest open connection; false when there is none.
    bool send_frame(std::uint32_t opcode, const std::string& payload);
    bool send_json(std::uint32_t opcode, const nlohmann::json& payload);
    bool send_raw(const std::string& bytes);
    // Closes every open connection without a close frame.
    void drop();
    // Drops every connection and removes the socket; start() listens at the same path again.
    void stop();
    void start();

    std::vector<Frame> frames() const;
    // Frames with opcode 1 whose "cmd" is `command`, in arrival order.
    std::vector<Frame> commands(const std::string& command) const;
    int connections_accepted() const;
    int open_connections() const;
    int handshakes() const;

    bool wait_for(const std::function<bool(const FakeDiscordServer&)>& condition,
                  std::chrono::milliseconds timeout = default_timeout) const;
    bool wait_for_commands(const std::string& command, std::size_t count,
                           std::chrono::milliseconds timeout = default_timeout) const;

    static std::string encode(std::uint32_t opcode, const std::string& payload);

private:
    struct Connection {
        int fd = -1;
        int number = 0;
        std::string buffer;
        bool handshook = false;
        std::optional<std::chrono::steady_clock::time_point> ready_at;
    };

    void run();
    void post(std::function<void()> action);
    void listen_socket();
    void close_listener();
    void accept_connection();
    void read_connection(Connection& connection);
    void handle_frame(Connection& connection, std::uint32_t opcode, const std::string& payload);
    void send_ready(Connection& connection);
    void write_all(Connection& connection, const std::string& bytes);
    void close_connection(Connection& connection);
    Connection* newest_connection();

    std::filesystem::path m_path;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    bool m_stopping = false; // server thread only

    // Server thread only.
    std::vector<Connection> m_connections;

    // Guards everything below; never held while writing to a socket.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<std::function<void()>> m_actions;
    std::vector<Frame> m_frames;
    int m_accepted = 0;
    int m_open = 0;
    int m_handshakes = 0;
    std::optional<std::chrono::milliseconds> m_ready_delay{std::chrono::milliseconds(0)};
    bool m_refuse_empty_client_id = true;
    std::optional<nlohmann::json> m_error_answer;
    nlohmann::json m_ready_user;
    bool m_quit = false;
};

// Leaves a socket file at `path` that nobody listens on, as a crashed Discord does.
void create_stale_socket(const std::filesystem::path& path);

// A socket at `path` listened on by a child process running as another user (`uid`). Needs root;
// available() is false where it could not be made.
class OtherUserSocket {
public:
    OtherUserSocket(const std::filesystem::path& path, uid_t uid);
    ~OtherUserSocket();
    OtherUserSocket(const OtherUserSocket&) = delete;
    OtherUserSocket& operator=(const OtherUserSocket&) = delete;

    bool available() const { return m_child > 0; }

private:
    pid_t m_child = -1;
};

} // namespace test
