/*
 * Finds and connects to the Discord client's IPC Unix socket. Open takes a base folder from the
 * environment and walks it breadth-first, going below the base only into snap and flatpak
 * sandboxes. It tries each socket named "discord-ipc-" plus a digit until one connects and belongs
 * to the same effective user. The socket is non-blocking and close-on-exec, and it raises no
 * SIGPIPE where the platform allows. Write and Read each make a single send or recv, and a hard
 * failure closes the socket, so IsOpen stays false until the next Open. Create always returns one
 * static instance.
 */
#include "discord/base_connection.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "discord/ipc_options.h"
#include "discord/peer_credentials.h"
#include "util/logging.h"

namespace discord {
namespace {

#if defined(MSG_NOSIGNAL)
// Where the per-call flag is missing, SIGPIPE is kept away only by SO_NOSIGPIPE in create_socket,
// if the platform has it.
constexpr int no_signal_flag = MSG_NOSIGNAL;
#else
constexpr int no_signal_flag = 0;
#endif

// Only the prefix's length is compared, so a text shorter than the prefix fails at its terminator.
bool starts_with(const char* text, const char* prefix) noexcept {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The listing type of an entry, asking the file system only when the listing does not say.
// Symbolic links are never followed.
unsigned char entry_type(const dirent& entry, const std::string& path) {
    // Some file systems leave d_type as DT_UNKNOWN. In that case lstat decides, and anything that
    // is neither a folder nor a socket, a symbolic link included, counts as a regular file and is
    // skipped by Open.
    if (entry.d_type != DT_UNKNOWN) {
        return entry.d_type;
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return DT_UNKNOWN;
    }
    if (S_ISDIR(info.st_mode)) {
        return DT_DIR;
    }
    if (S_ISSOCK(info.st_mode)) {
        return DT_SOCK;
    }
    return DT_REG;
}

} // namespace

std::string ipc_base_directory(const BaseConnection::Environment& environment,
                               const std::string& fallback_directory) {
    // An empty function falls back to process_environment.
    const auto& lookup = environment ? environment : BaseConnection::Environment(process_environment);
    // The first variable the lookup reports wins, even if its folder is missing. Example: with
    // XDG_RUNTIME_DIR and TMPDIR both set, the XDG_RUNTIME_DIR value is returned.
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
        if (auto value = lookup(name)) {
            return *value;
        }
    }
    return fallback_directory;
}

bool is_ipc_socket_name(const char* name) noexcept {
    static constexpr char prefix[] = "discord-ipc-";
    // sizeof(prefix) - 1 is the prefix length, 12, so the byte right after the prefix must be a
    // digit. "discord-ipc-0" passes, while "discord-ipc-" and "discord-ipc-x" fail. Reading that
    // byte is in bounds, since starts_with has already matched the 12 bytes before it.
    return starts_with(name, prefix) && name[sizeof(prefix) - 1] >= '0' && name[sizeof(prefix) - 1] <= '9';
}

BaseConnection* BaseConnection::Create() {
    // A function-local static is built on the first call and destroyed at exit, where the
    // destructor closes the socket.
    static BaseConnection connection;
    return &connection;
}

void BaseConnection::Destroy(BaseConnection*& connection) {
    if (connection != nullptr) {
        connection->Close();
    }
    // The instance is never deleted; only its socket is closed.
    connection = nullptr;
}

BaseConnection::BaseConnection() : m_environment(process_environment) {}

BaseConnection::~BaseConnection() {
    close_socket();
}

void BaseConnection::set_search(Environment environment, std::string fallback_directory) {
    m_environment = std::move(environment);
    m_fallback_directory = std::move(fallback_directory);
}

bool BaseConnection::create_socket() {
    m_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (m_socket < 0) {
        return false;
    }
    // Children that the program starts must not inherit the link to Discord.
    ::fcntl(m_socket, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_socket, F_SETFL, ::fcntl(m_socket, F_GETFL) | O_NONBLOCK);
#if defined(SO_NOSIGPIPE)
    int one = 1;
    ::setsockopt(m_socket, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof(one));
#endif
    return true;
}

void BaseConnection::close_socket() noexcept {
    if (m_socket >= 0) {
        ::close(m_socket);
        m_socket = -1;
    }
}

bool BaseConnection::try_connect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A cut path could name another socket than the one found, so such a path is passed over.
    if (path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    // The copy includes the terminator, and the size check above guarantees it fits.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    // The socket made by Open is reused; after a failed attempt has closed it, a new one is made
    // here.
    if (m_socket < 0 && !create_socket()) {
        return false;
    }
    if (::connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        // A fresh socket for the next candidate, whatever state the failed attempt left.
        close_socket();
        return false;
    }

    // "/tmp" or a shared TMPDIR can hold a socket that another user planted to read the activity.
    const auto peer = socket_peer_uid(m_socket);
    // An unknown peer counts as another user and is refused too.
    if (!peer || *peer != ::geteuid()) {
        // insert reports true only for a path not seen before, so each refused path is logged
        // once.
        if (m_refused.insert(path).second) {
            logging::warning() << "Discord: Ignoring IPC socket of another user: " << path;
        }
        close_socket();
        return false;
    }
    return true;
}

bool BaseConnection::Open() {
    // Close runs first, so a reopen always starts from a fresh socket. m_path keeps the old path
    // until another connection succeeds.
    Close();
    if (!create_socket()) {
        return false;
    }

    const std::string base = ipc_base_directory(m_environment, m_fallback_directory);
    // Below the base folder only the sandboxes of snap and flatpak packages are searched; inside
    // them every folder is.
    std::deque<std::pair<std::string, bool>> folders{{base, true}};
    while (!folders.empty()) {
        auto [folder, is_base] = std::move(folders.front());
        folders.pop_front();
        DIR* listing = ::opendir(folder.c_str());
        // A folder that cannot be opened is skipped without a message.
        if (listing == nullptr) {
            continue;
        }
        while (const dirent* entry = ::readdir(listing)) {
            const char* name = entry->d_name;
            const std::string path = folder + "/" + name;
            const unsigned char type = entry_type(*entry, path);
            if (type == DT_DIR) {
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
                    continue;
                }
                // Symbolic links to folders are not DT_DIR and are never entered.
                if (!is_base || starts_with(name, "snap.") || starts_with(name, ".flatpak")) {
                    folders.emplace_back(path, false);
                }
                continue;
            }
            // When connecting to a socket fails, the scan goes on with the next entry.
            if (type == DT_SOCK && is_ipc_socket_name(name) && try_connect(path)) {
                ::closedir(listing);
                m_open = true;
                m_path = path;
                return true;
            }
        }
        ::closedir(listing);
    }

    // No socket qualified, so the connection stays closed.
    close_socket();
    m_open = false;
    return false;
}

bool BaseConnection::Close() {
    // Reports whether a socket existed, whether or not it was connected.
    const bool existed = m_socket >= 0;
    close_socket();
    m_open = false;
    return existed;
}

bool BaseConnection::Write(const void* data, std::size_t length) {
    if (m_socket < 0) {
        return false;
    }
    // With a non-blocking socket the send may take fewer bytes; that returns false but leaves the
    // connection open. Any send that fails with an error closes the connection.
    const ssize_t sent = ::send(m_socket, data, length, no_signal_flag);
    if (sent < 0) {
        Close();
        return false;
    }
    return static_cast<std::size_t>(sent) == length;
}

std::optional<std::size_t> BaseConnection::Read(void* data, std::size_t length) {
    if (m_socket < 0) {
        return std::nullopt;
    }
    const ssize_t received = ::recv(m_socket, data, length, no_signal_flag);
    if (received < 0) {
        // No data or an interrupted call counts as nothing waiting, and the connection stays open.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return 0;
        }
        Close();
        return std::nullopt;
    }
    // A receive of 0 bytes is the peer's orderly close.
    if (received == 0) {
        Close();
        return std::nullopt;
    }
    return static_cast<std::size_t>(received);
}

} // namespace discord
