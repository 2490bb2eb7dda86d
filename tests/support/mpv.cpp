/*
 * Finds mpv's MPRIS plugin and talks to mpv's JSON IPC socket with one connection per command.
 * mpv_command connects, writes the command as one JSON line and reads until a line with an "error"
 * member arrives, skipping mpv's event lines; mpv_succeeds checks that answer for "success". Any
 * failure to connect, write or read leaves the answer null.
 */
#include "support/mpv.h"

#include <cstdio>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace test {

using nlohmann::json;

std::optional<std::filesystem::path> find_mpris_plugin() {
    // The paths are tried in order and the first that exists wins.
    for (const char* path : {"/usr/lib/mpv-mpris/mpris.so", "/etc/mpv/scripts/mpris.so"}) {
        if (std::filesystem::exists(path)) {
            return path;
        }
    }
    return std::nullopt;
}

json mpv_command(const std::filesystem::path& socket_path, const json& command) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return nullptr;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf cuts a path longer than sun_path to fit rather than writing past it.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    // The receive timeout makes a read on a silent mpv fail after 10 s, which ends the loop with a
    // null answer.
    const timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    json answer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const auto text = json{{"command", command}}.dump() + "\n";
        if (::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
            // mpv interleaves event lines; the answer is the line with "error".
            std::string received;
            char buffer[4096];
            while (answer.is_null()) {
                const auto count = ::read(fd, buffer, sizeof buffer);
                if (count <= 0) {
                    break;
                }
                received.append(buffer, static_cast<std::size_t>(count));
                for (std::size_t end; answer.is_null() && (end = received.find('\n')) != std::string::npos;) {
                    // Parsing without exceptions turns a malformed line into a non-object that is
                    // skipped. For example {"event":"idle"} is skipped and
                    // {"data":null,"error":"success"} becomes the answer.
                    auto line = json::parse(received.substr(0, end), nullptr, false);
                    // Only the consumed line is erased, so a line split across reads is completed
                    // by the next read.
                    received.erase(0, end + 1);
                    if (line.is_object() && line.contains("error")) {
                        answer = std::move(line);
                    }
                }
            }
        }
    }
    ::close(fd);
    return answer;
}

bool mpv_succeeds(const std::filesystem::path& socket_path, const json& command) {
    const auto answer = mpv_command(socket_path, command);
    // value() gives "" when "error" is missing, so only an explicit "success" counts.
    return answer.is_object() && answer.value("error", "") == "success";
}

} // namespace test
