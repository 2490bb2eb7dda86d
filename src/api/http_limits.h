#pragma once

#include <chrono>
#include <cstddef>

namespace api {

// The bounds of every exchange of a web client, in one place. The defaults are the production
// values; the application core sets the music clients' time-outs from its own table.
struct HttpLimits {
    // Establishing the connection; more than five seconds is taken as five.
    std::chrono::milliseconds connect_timeout{2000};
    // The longest silence while receiving, and while sending.
    std::chrono::milliseconds read_timeout{8000};
    std::chrono::milliseconds write_timeout{8000};
    // The whole exchange, from the first connection attempt to the last byte of the answer.
    std::chrono::milliseconds deadline{15000};
    // The answer's body after decompression. No service answer the clients read comes near it.
    std::size_t max_body_size = 4 * 1024 * 1024;
};

} // namespace api
