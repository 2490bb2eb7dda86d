#pragma once

#include <chrono>
#include <optional>

namespace platform::detail {

// Waits of a century or more count as "forever": callers pass delays such as 1e10 seconds, which
// would overflow a steady_clock time point.
inline constexpr std::chrono::duration<double> forever_threshold = std::chrono::hours(24 * 365 * 100);

// The instant `duration` after `start`, or nothing when that is too far away to be represented.
inline std::optional<std::chrono::steady_clock::time_point>
deadline_after(std::chrono::steady_clock::time_point start, std::chrono::duration<double> duration) {
    if (!(duration < forever_threshold)) { // also catches NaN
        return std::nullopt;
    }
    if (duration <= std::chrono::duration<double>::zero()) {
        return start;
    }
    return start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration);
}

} // namespace platform::detail
