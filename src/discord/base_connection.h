#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>

namespace discord {

// The raw byte link to the Discord client's IPC socket: finds the socket, connects, sends and
// receives without blocking. Not locked: one thread uses an instance at a time (the IPC I/O thread
// for the program's one instance).
class BaseConnection {
public:
    using Environment = std::function<std::optional<std::string>(const std::string& name)>;

    // The program's one instance.
    static BaseConnection* Create();
    // Closes the instance's socket and clears the caller's pointer.
    static void Destroy(BaseConnection*& connection);

    BaseConnection();
    ~BaseConnection();
    BaseConnection(const BaseConnection&) = delete;
    BaseConnection& operator=(const BaseConnection&) = delete;

    // Where Open searches: the first of XDG_RUNTIME_DIR, TMPDIR, TMP and TEMP that `environment`
    // reports as set, else `fallback_directory`.
    void set_search(Environment environment, std::string fallback_directory);

    // Connects to the first Discord socket that accepts and belongs to this user.
    bool Open();
    // Returns whether a socket existed.
    bool Close();
    // One send; true only when every byte went out. A failed send closes the connection.
    bool Write(const void* data, std::size_t length);
    // One receive of at most `length` bytes: the number received, 0 when nothing is waiting (the
    // connection stays open), or an empty optional when the connection is closed (by the peer or
    // by an error; the socket is closed then).
    std::optional<std::size_t> Read(void* data, std::size_t length);

    bool IsOpen() const noexcept { return m_open; }
    // The socket that the last successful Open connected to.
    const std::string& path() const noexcept { return m_path; }

private:
    bool create_socket();
    void close_socket() noexcept;
    bool try_connect(const std::string& path);

    Environment m_environment;
    std::string m_fallback_directory = "/tmp";
    bool m_open = false;
    int m_socket = -1;
    std::string m_path;
    // Sockets of other users already reported, so that each is named in the log once.
    std::unordered_set<std::string> m_refused;
};

// The base folder of the socket search (see BaseConnection::set_search).
std::string ipc_base_directory(const BaseConnection::Environment& environment,
                               const std::string& fallback_directory);

// Whether a socket named `name` may be a Discord IPC socket: "discord-ipc-" and a digit.
bool is_ipc_socket_name(const char* name) noexcept;

} // namespace discord
