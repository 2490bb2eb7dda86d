/*
 * Checks ReconnectBackoff over 200 seeds. The first delay lies in [minimum, 3 × minimum), and each
 * later delay is at least the previous one and at most three times it, capped at the maximum,
 * which 40 failures reach. reset sets the failure count back to zero and the current delay back to
 * the minimum.
 */
#include <gtest/gtest.h>

#include "discord/reconnect_backoff.h"

namespace {

using namespace std::chrono_literals;

TEST(ReconnectBackoffTest, GrowsByOneToThreeTimesUpToTheMaximumAndResets) {
    for (std::uint64_t seed = 0; seed < 200; ++seed) {
        discord::ReconnectBackoff backoff(500ms, 10000ms, seed);
        auto previous = backoff.next_delay();
        ASSERT_GE(previous, 500ms) << seed;
        ASSERT_LT(previous, 1500ms) << seed;
        for (int failure = 2; failure <= 40; ++failure) {
            const auto delay = backoff.next_delay();
            ASSERT_GE(delay, previous) << seed;
            ASSERT_LE(delay, std::min(previous * 3, 10000ms)) << seed;
            previous = delay;
        }
        EXPECT_EQ(previous, 10000ms) << "the maximum is reached and held, seed " << seed;
        EXPECT_EQ(backoff.failures(), 40);

        backoff.reset();
        EXPECT_EQ(backoff.failures(), 0);
        EXPECT_EQ(backoff.current(), 500ms);
        EXPECT_LT(backoff.next_delay(), 1500ms);
    }
}

} // namespace
