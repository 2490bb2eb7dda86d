#pragma once

#include <chrono>
#include <cstdint>
#include <random>

namespace discord {

// The wait before the next connection attempt: starts at the minimum, grows by a random factor in
// [1, 3) with every failure, never exceeds the maximum, and returns to the minimum on success.
class ReconnectBackoff {
public:
    ReconnectBackoff(std::chrono::milliseconds min_delay, std::chrono::milliseconds max_delay,
                     std::uint64_t seed);

    void reset() noexcept;
    // Counts one failure and returns the new wait.
    std::chrono::milliseconds next_delay() noexcept;

    std::chrono::milliseconds current() const noexcept { return m_current; }
    int failures() const noexcept { return m_failures; }

private:
    std::chrono::milliseconds m_min;
    std::chrono::milliseconds m_max;
    std::chrono::milliseconds m_current;
    int m_failures = 0;
    std::mt19937_64 m_random;
};

} // namespace discord
