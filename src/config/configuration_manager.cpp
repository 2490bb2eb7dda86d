#include "config/configuration_manager.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/logging.h"

namespace Config {

namespace {

[[noreturn]] void fail(const std::filesystem::path& path, const char* what, int error) {
    logging::error() << "Settings: Could not save " << path << ": " << what << ": " << std::strerror(error);
    throw util::exception("failed to save configuration file");
}

void write_all(int fd, std::string_view content, const std::filesystem::path& path) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(path, "write failed", errno);
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Removes the temporary file unless it was renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : m_path(std::move(path)) {}
    ~TemporaryFile() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        if (!m_kept) {
            ::unlink(m_path.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    std::string m_path;
    int m_fd = -1;
    bool m_kept = false;
};

} // namespace

void write_file_atomically(const std::filesystem::path& path, std::string_view content) {
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");

    // rename() would replace a file that the user made read-only; a failed write would not.
    if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) {
        fail(path, "file is not writable", errno);
    }

    std::string name = ".";
    name += path.filename().string();
    name += ".XXXXXX";
    std::string pattern = (folder / name).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        fail(path, "cannot create temporary file", errno);
    }
    TemporaryFile temporary(pattern);
    temporary.m_fd = fd;

    // The replacement keeps the permissions that the old file had (a new file stays private).
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
        ::fchmod(fd, existing.st_mode & 07777) != 0) {
        fail(path, "cannot set permissions", errno);
    }

    write_all(fd, content, path);
    if (::fsync(fd) != 0) {
        fail(path, "flush failed", errno);
    }
    const int fd_to_close = std::exchange(temporary.m_fd, -1);
    if (::close(fd_to_close) != 0) {
        fail(path, "close failed", errno);
    }
    if (::rename(temporary.m_path.c_str(), path.c_str()) != 0) {
        fail(path, "rename failed", errno);
    }
    temporary.m_kept = true;

    // The rename itself reaches the disk with the folder; failing to flush that is not worth an error.
    const int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd >= 0) {
        ::fsync(folder_fd);
        ::close(folder_fd);
    }
}

std::filesystem::path move_aside(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    const auto backup_name = [&](int number) {
        auto name = path;
        name += number == 0 ? std::string(".bak") : "." + std::to_string(number) + ".bak";
        return name;
    };
    std::optional<fs::path> chosen;
    std::optional<fs::file_time_type> chosen_time;
    for (int number = 0; number < max_backups; ++number) {
        const auto candidate = backup_name(number);
        std::error_code error;
        // Anything of that name counts as taken, a dangling link too.
        if (!fs::exists(fs::symlink_status(candidate, error))) {
            chosen = candidate;
            break;
        }
        // The oldest backup goes first; one whose time cannot be read is taken for the oldest.
        const auto time = fs::last_write_time(candidate, error);
        const auto when = error ? fs::file_time_type::min() : time;
        if (!chosen_time || when < *chosen_time) {
            chosen = candidate;
            chosen_time = when;
        }
    }
    fs::rename(path, *chosen);
    // The backup's time says when it was made, which decides which one goes first later; a file
    // keeps its own time through the rename.
    std::error_code ignored;
    fs::last_write_time(*chosen, fs::file_time_type::clock::now(), ignored);
    return *chosen;
}

std::string read_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw util::exception("could not read configuration file");
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            ::close(fd);
            throw util::exception("could not read configuration file");
        }
        if (count == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return text;
}

} // namespace Config
