#pragma once

#include <cstddef>

#include "discord/rich_presence.h"

// Writers of the commands sent to Discord. Each writes compact JSON into `dest`, drops whatever
// would pass `capacity` (so an oversized command comes out cut off) and returns the number of
// bytes written. No writer allocates or throws.
namespace discord {

// {"nonce":"<nonce>","cmd":"SET_ACTIVITY","args":{"pid":<pid>[,"activity":{...}]}}; without a
// presence the command clears the activity.
std::size_t JsonWriteRichPresenceObj(char* dest, std::size_t capacity, int nonce, int pid,
                                     const DiscordRichPresence* presence) noexcept;

// {"v":<version>,"client_id":"<application id>"}
std::size_t JsonWriteHandshakeObj(char* dest, std::size_t capacity, int version,
                                  const char* application_id) noexcept;

std::size_t JsonWriteSubscribeCommand(char* dest, std::size_t capacity, int nonce,
                                      const char* event) noexcept;
std::size_t JsonWriteUnsubscribeCommand(char* dest, std::size_t capacity, int nonce,
                                        const char* event) noexcept;

// Accepts (reply 1) or refuses (any other reply) the join request of `user_id`.
std::size_t JsonWriteJoinReply(char* dest, std::size_t capacity, const char* user_id, int reply,
                               int nonce) noexcept;

} // namespace discord
