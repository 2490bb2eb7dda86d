/*
 * Asks the system which user owns the process at the other end of a connected unix socket: through
 * SO_PEERCRED where that is defined, and through getpeereid otherwise.
 */
#include "discord/peer_credentials.h"

#include <sys/socket.h>
#include <unistd.h>

namespace discord {

std::optional<uid_t> socket_peer_uid(int socket) noexcept {
#if defined(SO_PEERCRED)
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof(credentials)) {
        return std::nullopt;
    }
    return credentials.uid;
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (::getpeereid(socket, &uid, &gid) != 0) {
        return std::nullopt;
    }
    return uid;
#endif
}

} // namespace discord
