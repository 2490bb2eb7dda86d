/*
 * Serves the Discord IPC framing on a Unix socket from one thread that polls a wake pipe, the
 * listener and each connection, so the socket and connection list are touched only on that thread.
 * Test code changes them through post(), which queues a closure, writes to the wake pipe and
 * blocks until run() has executed it. Settings, the received frames, the counters and the ready
 * user sit behind m_mutex, and m_changed is notified when connections or frames change. Frames are
 * an 8-byte header (opcode, payload length) followed by JSON; handshakes may be answered with
 * READY, possibly delayed, and commands that carry a nonce get an answer.
 */
#include "support/discord/fake_discord_server.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <future>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {
namespace {

using Clock = std::chrono::steady_clock;

// Throws when the path and its terminating null do not fit in sun_path.
sockaddr_un socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof(address.sun_path)) {
        throw std::runtime_error("socket path too long: " + text);
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

nlohmann::json default_user() {
    return {{"id", "123456789012345678"},
            {"username", "listener"},
            {"discriminator", "0"},
            {"global_name", "Listener"},
            {"avatar", "0123456789abcdef"}};
}

} // namespace

nlohmann::json FakeDiscordServer::Frame::json() const {
    return nlohmann::json::parse(payload, nullptr, false);
}

// The wake pipe must exist before run() starts, since run() polls its read end from the first
// pass.
FakeDiscordServer::FakeDiscordServer(std::filesystem::path socket_path)
    : m_path(std::move(socket_path)),
      m_ready_user(default_user()) {
    if (::pipe(m_wake) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe");
    }
    listen_socket();
    m_thread = std::thread([this] { run(); });
}

// m_quit is checked at the top of run(), and the "q" byte wakes a poll() that may be blocked
// without a timeout.
FakeDiscordServer::~FakeDiscordServer() {
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    [[maybe_unused]] auto written = ::write(m_wake[1], "q", 1);
    m_thread.join();
    // After join only this thread uses m_connections, so the connections can be closed directly.
    for (auto& connection : m_connections) {
        close_connection(connection);
    }
    close_listener();
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

// Builds the header as the opcode then the payload length, each 4 bytes in the host's byte order,
// followed by the payload; opcode 1 with "{}" gives 10 bytes.
std::string FakeDiscordServer::encode(std::uint32_t opcode, const std::string& payload) {
    std::string bytes(8 + payload.size(), '\0');
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::memcpy(bytes.data(), &opcode, 4);
    std::memcpy(bytes.data() + 4, &length, 4);
    std::memcpy(bytes.data() + 8, payload.data(), payload.size());
    return bytes;
}

// Removes any file already at the path first, since bind() fails when the path exists. On failure
// the listener is closed and reset to -1 before throwing.
void FakeDiscordServer::listen_socket() {
    ::unlink(m_path.c_str());
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0) {
        throw std::system_error(errno, std::generic_category(), "socket");
    }
    const auto address = socket_address(m_path);
    if (::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_listener, 16) != 0) {
        const int error = errno;
        ::close(m_listener);
        m_listener = -1;
        throw std::system_error(error, std::generic_category(), "bind/listen " + m_path.string());
    }
}

// Unlinking here lets a client see that no server is present at the path, not merely a closed one.
void FakeDiscordServer::close_listener() {
    if (m_listener >= 0) {
        ::close(m_listener);
        m_listener = -1;
        ::unlink(m_path.c_str());
    }
}

// The queued closure captures `action` and `done` by reference, which holds because this call
// waits until the closure has run. Calling post() from inside a posted action would wait forever,
// since only run() executes the queue.
void FakeDiscordServer::post(std::function<void()> action) {
    std::promise<void> done;
    auto finished = done.get_future();
    {
        std::lock_guard lock(m_mutex);
        m_actions.emplace_back([&] {
            action();
            done.set_value();
        });
    }
    [[maybe_unused]] auto written = ::write(m_wake[1], "a", 1);
    finished.wait();
}

// Each pass runs the queued actions, sends READY to connections whose delay has passed, drops
// closed connections, and then polls.
void FakeDiscordServer::run() {
    for (;;) {
        std::deque<std::function<void()>> actions;
        {
            std::lock_guard lock(m_mutex);
            if (m_quit) {
                return;
            }
            // Swapping under the lock lets the actions run without m_mutex, since they may take it
            // themselves.
            actions.swap(m_actions);
        }
        for (auto& action : actions) {
            action();
        }

        // The poll timeout becomes the shortest wait to a pending READY; with ready_at 250 ms
        // ahead the timeout is 250, and with none pending it stays -1 and poll waits for activity.
        const auto now = Clock::now();
        int timeout = -1;
        for (auto& connection : m_connections) {
            if (connection.fd >= 0 && connection.ready_at) {
                if (now >= *connection.ready_at) {
                    connection.ready_at.reset();
                    send_ready(connection);
                } else {
                    const auto wait =
                        std::chrono::ceil<std::chrono::milliseconds>(*connection.ready_at - now);
                    timeout = timeout < 0 ? static_cast<int>(wait.count())
                                          : std::min(timeout, static_cast<int>(wait.count()));
                }
            }
        }
        // Connections closed by actions, by send_ready or by the previous pass are removed before
        // the fd list is built.
        std::erase_if(m_connections, [](const Connection& connection) { return connection.fd < 0; });

        std::vector<pollfd> fds;
        fds.push_back({m_wake[0], POLLIN, 0});
        if (m_listener >= 0) {
            fds.push_back({m_listener, POLLIN, 0});
        }
        for (const auto& connection : m_connections) {
            fds.push_back({connection.fd, POLLIN, 0});
        }
        // On a failed poll, EINTR included, the pass starts over without looking at revents.
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            continue;
        }

        std::size_t index = 0;
        // The wake pipe is always entry 0 and is drained so that poll does not report it again.
        if (fds[index++].revents != 0) {
            char drain[64];
            [[maybe_unused]] auto read = ::read(m_wake[0], drain, sizeof(drain));
        }
        // The listener, when open, takes entry 1; the connections follow in the order of
        // m_connections.
        if (m_listener >= 0 && fds[index++].revents != 0) {
            accept_connection();
        }
        for (auto& connection : m_connections) {
            if (index >= fds.size()) {
                break;
            }
            // Entries are matched by descriptor as well as by position, since an accept may have
            // appended a connection that has no entry in `fds`.
            if (connection.fd == fds[index].fd && fds[index].revents != 0) {
                read_connection(connection);
            }
            ++index;
        }
    }
}

void FakeDiscordServer::accept_connection() {
    const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    Connection connection;
    connection.fd = fd;
    {
        std::lock_guard lock(m_mutex);
        // Connection numbers start at 1 and are kept on each recorded frame to tell connections
        // apart.
        connection.number = ++m_accepted;
        ++m_open;
    }
    m_connections.push_back(std::move(connection));
    m_changed.notify_all();
}

// A receive of 0 or less closes the connection. Complete frames are cut from the buffer and
// handled in order, while a partial frame stays buffered for the next read.
void FakeDiscordServer::read_connection(Connection& connection) {
    char chunk[4096];
    const ssize_t received = ::recv(connection.fd, chunk, sizeof(chunk), 0);
    if (received <= 0) {
        close_connection(connection);
        return;
    }
    connection.buffer.append(chunk, static_cast<std::size_t>(received));
    // The fd check stops parsing once handle_frame has closed the connection, as a refused
    // handshake does.
    while (connection.fd >= 0 && connection.buffer.size() >= 8) {
        std::uint32_t opcode = 0;
        std::uint32_t length = 0;
        std::memcpy(&opcode, connection.buffer.data(), 4);
        std::memcpy(&length, connection.buffer.data() + 4, 4);
        if (connection.buffer.size() < 8 + static_cast<std::size_t>(length)) {
            break;
        }
        std::string payload = connection.buffer.substr(8, length);
        connection.buffer.erase(0, 8 + static_cast<std::size_t>(length));
        handle_frame(connection, opcode, payload);
    }
}

// Records every frame and reads the settings in one locked step, then answers without the lock.
// Opcode 0 is a handshake: with m_ready_delay unset no READY is ever sent, with 0 ms it is sent at
// once, otherwise run() sends it when ready_at passes.
void FakeDiscordServer::handle_frame(Connection& connection, std::uint32_t opcode,
                                     const std::string& payload) {
    std::optional<std::chrono::milliseconds> ready_delay;
    bool refuse_empty = false;
    std::optional<nlohmann::json> error_answer;
    {
        std::lock_guard lock(m_mutex);
        m_frames.push_back({opcode, payload, Clock::now(), connection.number});
        if (opcode == 0) {
            ++m_handshakes;
        }
        ready_delay = m_ready_delay;
        refuse_empty = m_refuse_empty_client_id;
        // A pending error answer is used once, by the next opcode 1 frame that carries a nonce;
        // other frames leave it waiting.
        if (opcode == 1 && m_error_answer) {
            const auto message = nlohmann::json::parse(payload, nullptr, false);
            if (message.is_object() && message.contains("nonce")) {
                error_answer = std::move(m_error_answer);
                m_error_answer.reset();
            }
        }
    }
    m_changed.notify_all();

    const auto message = nlohmann::json::parse(payload, nullptr, false);
    if (opcode == 0) {
        std::string client_id;
        if (message.is_object() && message.contains("client_id") && message["client_id"].is_string()) {
            client_id = message["client_id"].get<std::string>();
        }
        // Refuses with an opcode 2 frame carrying code 4000 and then closes the connection.
        if (refuse_empty && client_id.empty()) {
            write_all(connection, encode(2, R"({"code":4000,"message":"Invalid Client ID"})"));
            close_connection(connection);
            return;
        }
        connection.handshook = true;
        if (ready_delay && ready_delay->count() == 0) {
            send_ready(connection);
        } else if (ready_delay) {
            connection.ready_at = Clock::now() + *ready_delay;
        }
        return;
    }

    // The answer repeats the command name and nonce; its data is the error object, or else the
    // request's args, or null when there are none.
    if (opcode == 1 && message.is_object() && message.contains("nonce")) {
        nlohmann::json answer = {{"cmd", message.value("cmd", "")}, {"nonce", message["nonce"]}};
        if (error_answer) {
            answer["evt"] = "ERROR";
            answer["data"] = *error_answer;
        } else {
            answer["evt"] = nullptr;
            answer["data"] = message.contains("args") ? message["args"] : nlohmann::json();
        }
        write_all(connection, encode(1, answer.dump()));
    }
}

// The user is copied under the lock so that set_ready_user() can change it while this thread
// builds the message.
void FakeDiscordServer::send_ready(Connection& connection) {
    nlohmann::json user;
    {
        std::lock_guard lock(m_mutex);
        user = m_ready_user;
    }
    const nlohmann::json ready = {
        {"cmd", "DISPATCH"},
        {"data",
         {{"v", 1},
          {"config",
           {{"cdn_host", "cdn.example"}, {"api_endpoint", "//api.example"}, {"environment", "production"}}},
          {"user", user}}},
        {"evt", "READY"},
        {"nonce", nullptr}};
    write_all(connection, encode(1, ready.dump()));
}

void FakeDiscordServer::write_all(Connection& connection, const std::string& bytes) {
    std::size_t sent = 0;
    while (connection.fd >= 0 && sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error, not SIGPIPE; any failure
        // other than EINTR closes the connection and drops the rest of the bytes.
        const ssize_t n = ::send(connection.fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            close_connection(connection);
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

// Closing twice is harmless, so m_open drops once per connection.
void FakeDiscordServer::close_connection(Connection& connection) {
    if (connection.fd < 0) {
        return;
    }
    ::close(connection.fd);
    connection.fd = -1;
    {
        std::lock_guard lock(m_mutex);
        --m_open;
    }
    m_changed.notify_all();
}

// The last connection still open in accept order, or null when none is.
FakeDiscordServer::Connection* FakeDiscordServer::newest_connection() {
    for (auto it = m_connections.rbegin(); it != m_connections.rend(); ++it) {
        if (it->fd >= 0) {
            return &*it;
        }
    }
    return nullptr;
}

void FakeDiscordServer::set_ready_delay(std::optional<std::chrono::milliseconds> delay) {
    std::lock_guard lock(m_mutex);
    m_ready_delay = delay;
}

void FakeDiscordServer::set_refuse_empty_client_id(bool refuse) {
    std::lock_guard lock(m_mutex);
    m_refuse_empty_client_id = refuse;
}

void FakeDiscordServer::answer_next_with_error(nlohmann::json data) {
    std::lock_guard lock(m_mutex);
    m_error_answer = std::move(data);
}

// Applied as a JSON merge patch onto the current user, so keys not named keep their values and a
// null value removes a key.
void FakeDiscordServer::set_ready_user(nlohmann::json user) {
    std::lock_guard lock(m_mutex);
    m_ready_user.merge_patch(user);
}

// Writes to the newest open connection on the server thread; false when none is open.
bool FakeDiscordServer::send_raw(const std::string& bytes) {
    bool sent = false;
    post([&] {
        if (auto* connection = newest_connection()) {
            write_all(*connection, bytes);
            sent = true;
        }
    });
    return sent;
}

bool FakeDiscordServer::send_frame(std::uint32_t opcode, const std::string& payload) {
    return send_raw(encode(opcode, payload));
}

bool FakeDiscordServer::send_json(std::uint32_t opcode, const nlohmann::json& payload) {
    return send_frame(opcode, payload.dump());
}

// Closes every client connection but keeps listening, so clients can reconnect.
void FakeDiscordServer::drop() {
    post([&] {
        for (auto& connection : m_connections) {
            close_connection(connection);
        }
    });
}

// Also closes and unlinks the listener; start() listens again.
void FakeDiscordServer::stop() {
    post([&] {
        for (auto& connection : m_connections) {
            close_connection(connection);
        }
        close_listener();
    });
}

void FakeDiscordServer::start() {
    post([&] {
        if (m_listener < 0) {
            listen_socket();
        }
    });
}

std::vector<FakeDiscordServer::Frame> FakeDiscordServer::frames() const {
    std::lock_guard lock(m_mutex);
    return m_frames;
}

// Opcode 1 frames whose "cmd" equals `command`, in arrival order, taken from a locked copy of the
// frames.
std::vector<FakeDiscordServer::Frame> FakeDiscordServer::commands(const std::string& command) const {
    std::vector<Frame> result;
    for (auto& frame : frames()) {
        if (frame.opcode != 1) {
            continue;
        }
        const auto message = frame.json();
        if (message.is_object() && message.value("cmd", "") == command) {
            result.push_back(std::move(frame));
        }
    }
    return result;
}

int FakeDiscordServer::connections_accepted() const {
    std::lock_guard lock(m_mutex);
    return m_accepted;
}

int FakeDiscordServer::open_connections() const {
    std::lock_guard lock(m_mutex);
    return m_open;
}

int FakeDiscordServer::handshakes() const {
    std::lock_guard lock(m_mutex);
    return m_handshakes;
}

// Passes `condition` bound to this server to wait_until, which returns whether it became true
// within `timeout`.
bool FakeDiscordServer::wait_for(const std::function<bool(const FakeDiscordServer&)>& condition,
                                 std::chrono::milliseconds timeout) const {
    return wait_until([&] { return condition(*this); }, timeout);
}

bool FakeDiscordServer::wait_for_commands(const std::string& command, std::size_t count,
                                          std::chrono::milliseconds timeout) const {
    return wait_for([&](const FakeDiscordServer& server) { return server.commands(command).size() >= count; },
                    timeout);
}

// Binds and closes without listen() or unlink(), leaving a socket file to which a connect is
// refused.
void create_stale_socket(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto address = socket_address(path);
    const int result = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    const int error = errno;
    ::close(fd);
    if (result != 0) {
        throw std::system_error(error, std::generic_category(), "bind " + path.string());
    }
}

// Needs root: otherwise, or when the pipe or fork fails, nothing is created and m_child stays -1.
// The child binds while still root, switches group and user to `uid`, listens, reports on the pipe
// and waits for a signal.
OtherUserSocket::OtherUserSocket(const std::filesystem::path& path, uid_t uid) {
    if (::geteuid() != 0) {
        return;
    }
    const auto address = socket_address(path);
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        return;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls from here: the parent has other threads.
        ::close(ready[0]);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::setgid(uid) != 0 || ::setuid(uid) != 0 || ::listen(fd, 8) != 0) {
            ::_exit(1);
        }
        // The peer credentials of a connection are those of whoever called listen().
        [[maybe_unused]] auto written = ::write(ready[1], "r", 1);
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    if (child < 0) {
        ::close(ready[0]);
        return;
    }
    char answer = 0;
    const auto got = ::read(ready[0], &answer, 1);
    ::close(ready[0]);
    // No byte means the child exited before listening; it is reaped and the object stays empty.
    if (got != 1) {
        ::waitpid(child, nullptr, 0);
        return;
    }
    m_child = child;
}

// SIGKILL because the child only waits in pause(); waitpid then reaps it.
OtherUserSocket::~OtherUserSocket() {
    if (m_child > 0) {
        ::kill(m_child, SIGKILL);
        ::waitpid(m_child, nullptr, 0);
    }
}

} // namespace test
