#pragma once

#include <optional>

#include <sys/types.h>

namespace discord {

// The user id of the process at the other end of a connected unix socket; empty when the system
// does not tell.
std::optional<uid_t> socket_peer_uid(int socket) noexcept;

} // namespace discord
