/*
 * Derives growing, jittered waits from a seeded 64-bit Mersenne Twister, so equal seeds give equal
 * delay sequences.
 */
#include "discord/reconnect_backoff.h"

#include <algorithm>
#include <cmath>

namespace discord {

ReconnectBackoff::ReconnectBackoff(std::chrono::milliseconds min_delay, std::chrono::milliseconds max_delay,
                                   std::uint64_t seed)
    : m_min(min_delay),
      m_max(std::max(min_delay, max_delay)),
      m_current(min_delay),
      m_random(seed) {}

void ReconnectBackoff::reset() noexcept {
    m_failures = 0;
    m_current = m_min;
}

std::chrono::milliseconds ReconnectBackoff::next_delay() noexcept {
    ++m_failures;
    // One draw per failure, uniform on [0, 1).
    double fraction = static_cast<double>(m_random()) * 0x1p-64;
    if (fraction >= 1.0) {
        fraction = std::nextafter(1.0, 0.0);
    }
    // The wait grows by current × 2 × fraction: 500 ms with fraction 0.25 becomes 500 + 250 = 750
    // ms, then capped at m_max.
    const auto delay = static_cast<std::int64_t>(static_cast<double>(m_current.count()) * 2.0 * fraction);
    m_current = std::min(m_current + std::chrono::milliseconds(delay), m_max);
    return m_current;
}

} // namespace discord
