/*
 * Shared helpers for the client tests. They build byte payloads whose position can be told apart,
 * wrap a string as shared buffer content, and make content info with only a path set.
 */
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "quorl/client.h"
#include "support/quorl/quorl_log.h"
#include "support/quorl/quorl_test_server.h"
#include "support/wait.h"

namespace test::quorl {

using namespace std::chrono_literals;

// `size` bytes of a pattern that shows a misplaced or repeated chunk.
inline std::string pattern_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // Byte i is (7i + i/251) mod 256. Since 7 is odd, the first 256 bytes all differ, and the
        // i/251 term shifts later runs. For example, byte 0 is 0 but byte 256 is 1, so a chunk
        // repeated at another offset does not compare equal.
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    return bytes;
}

inline std::shared_ptr<::quorl::BufferContentSource> buffer_source(const std::string& bytes,
                                                                   const std::string& type = "image/png") {
    // The source owns its own copy of the string's bytes.
    return std::make_shared<::quorl::BufferContentSource>(std::vector<char>(bytes.begin(), bytes.end()),
                                                          type);
}

inline ::quorl::ContentInfo info_for(const std::string& path) {
    ::quorl::ContentInfo info;
    // Every other ContentInfo field keeps its default.
    info.path = path;
    return info;
}

} // namespace test::quorl
