/*
 * Tests for TickFrequencyLimiter<int>, which passes up to a soft limit of ticks per time frame
 * straight to its callback. Once that limit is exceeded, tick returns true and the values are
 * held, then delivered together as one batch after the frame. An optional HardLimit also caps
 * deliveries per frame and is checked at construction. Receiver records each batch with its
 * arrival time under a mutex, and its counter lets the test wait for deliveries. Further tests
 * cover clear, a callback that ticks again, and destruction with held values.
 */
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/wait.h"
#include "util/tick_frequency_limiter.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Limiter = TickFrequencyLimiter<int>;

// Records every batch with the time it arrived.
struct Receiver {
    struct Batch {
        std::vector<int> values;
        Clock::time_point at;
    };

    // The lambda captures this, so the Receiver must outlive the limiter; each test declares it
    // first, so it is destroyed last.
    Limiter::Callback callback() {
        return [this](const std::vector<int>& values) {
            {
                std::lock_guard lock(mutex);
                batches.push_back({values, Clock::now()});
            }
            // Incremented after the lock is released, so a test woken by the counter can snapshot
            // without contending and already sees the batch.
            count.increment();
        };
    }

    // Returns a copy taken under the lock, so tests can inspect batches while callbacks may still
    // arrive.
    std::vector<Batch> snapshot() {
        std::lock_guard lock(mutex);
        return batches;
    }

    std::mutex mutex;
    std::vector<Batch> batches;
    test::Counter count;
};

constexpr auto frame = 300ms;

TEST(TickFrequencyLimiter, TicksWithinTheSoftLimitPassAtOnceAndTheNextWaitsForTheFrame) {
    Receiver receiver;
    Limiter limiter(receiver.callback(), 2, frame);

    const auto first_tick = Clock::now();
    EXPECT_FALSE(limiter.tick(1));
    ASSERT_TRUE(receiver.count.wait_for(1));
    EXPECT_FALSE(limiter.tick(2));
    ASSERT_TRUE(receiver.count.wait_for(2));
    // With a limit of 2, the third tick in the frame is held (true), and 4 and 5 join it. The
    // batch then arrives no sooner than 300 ms after tick 1.
    EXPECT_TRUE(limiter.tick(3));
    EXPECT_TRUE(limiter.tick(4));
    EXPECT_TRUE(limiter.tick(5));
    ASSERT_TRUE(receiver.count.wait_for(3));

    const auto batches = receiver.snapshot();
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].values, std::vector<int>{1});
    EXPECT_EQ(batches[1].values, std::vector<int>{2});
    EXPECT_EQ(batches[2].values, (std::vector<int>{3, 4, 5})) << "held values arrive together, in tick order";
    EXPECT_GE(batches[2].at - first_tick, frame) << "the block lasts until the first tick leaves the frame";
}

TEST(TickFrequencyLimiter, TickLimitZeroHoldsEveryTickForAWholeFrame) {
    Receiver receiver;
    // Limit 0 lets nothing through at once, so even the first tick waits out a full 300 ms frame.
    Limiter limiter(receiver.callback(), 0, frame);
    const auto ticked = Clock::now();
    EXPECT_TRUE(limiter.tick(1));
    ASSERT_TRUE(receiver.count.wait_for(1));
    EXPECT_GE(receiver.snapshot()[0].at - ticked, frame);
}

TEST(TickFrequencyLimiter, HardLimitCapsDeliveries) {
    Receiver receiver;
    // The soft limit of 100 would never block here; only the hard limit of 2 deliveries per 300 ms
    // does.
    Limiter limiter(receiver.callback(), 100, frame, Limiter::HardLimit{2, frame});

    const auto first_tick = Clock::now();
    EXPECT_FALSE(limiter.tick(1));
    ASSERT_TRUE(receiver.count.wait_for(1));
    EXPECT_FALSE(limiter.tick(2));
    ASSERT_TRUE(receiver.count.wait_for(2));
    // Two deliveries within the hard frame: the next waits although the soft limit allows it.
    EXPECT_TRUE(limiter.tick(3));
    EXPECT_TRUE(limiter.tick(4));
    ASSERT_TRUE(receiver.count.wait_for(3));

    const auto batches = receiver.snapshot();
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[2].values, (std::vector<int>{3, 4}));
    EXPECT_GE(batches[2].at - first_tick, frame);
}

TEST(TickFrequencyLimiter, InvalidHardLimitIsRejected) {
    // The count check runs before the frame check, as {0, 0ms} shows, and a frame must be strictly
    // positive.
    const struct {
        Limiter::HardLimit hard_limit;
        const char* message;
    } cases[] = {
        {{1, 1000ms}, "the tick hard limit must be >= 2"},
        {{0, 0ms}, "the tick hard limit must be >= 2"},
        {{2, 0ms}, "the hard limit time frame must be > 0"},
        {{5, -1ms}, "the hard limit time frame must be > 0"},
    };
    for (const auto& c : cases) {
        try {
            Limiter limiter([](const std::vector<int>&) {}, 2, frame, c.hard_limit);
            // Reaching this line means the constructor accepted an invalid limit; first is the
            // tick count.
            ADD_FAILURE() << "accepted " << c.hard_limit.first;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(TickFrequencyLimiter, ClearDropsHeldValuesAndKeepsTheBlock) {
    Receiver receiver;
    Limiter limiter(receiver.callback(), 2, frame);
    const auto first_tick = Clock::now();
    limiter.tick(1);
    ASSERT_TRUE(receiver.count.wait_for(1));
    limiter.tick(2);
    ASSERT_TRUE(receiver.count.wait_for(2));
    EXPECT_TRUE(limiter.tick(3));
    // clear discards the held 3 but not the block. Tick 4 is still held, and it alone is delivered
    // once the frame passes.
    limiter.clear();
    EXPECT_TRUE(limiter.tick(4));
    ASSERT_TRUE(receiver.count.wait_for(3));

    const auto batches = receiver.snapshot();
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[2].values, std::vector<int>{4});
    EXPECT_GE(batches[2].at - first_tick, frame);
}

TEST(TickFrequencyLimiter, CallbackMayTick) {
    test::Counter delivered;
    // Declared before assignment so the callback can capture the pointer by reference and tick the
    // limiter that called it.
    std::unique_ptr<Limiter> limiter;
    limiter = std::make_unique<Limiter>(
        [&](const std::vector<int>& values) {
            // Only the batch holding 1 ticks again, which ends the chain after two deliveries.
            if (values.front() == 1) {
                limiter->tick(2);
            }
            delivered.increment();
        },
        10, frame);
    limiter->tick(1);
    EXPECT_TRUE(delivered.wait_for(2));
}

TEST(TickFrequencyLimiter, DestructionDropsHeldValuesPromptly) {
    std::atomic<bool> delivered{false};
    test::Signal destroyed;
    std::thread owner([&] {
        // Limit 0 with a one-hour frame holds both ticks, and the destructor at the end of this
        // lambda must return without waiting for that hour or delivering them.
        Limiter limiter([&](const std::vector<int>&) { delivered = true; }, 0, 1h);
        limiter.tick(1);
        limiter.tick(2);
    });
    // Joining on a helper thread lets the test thread wait with the Signal's timeout instead of
    // blocking on join indefinitely.
    std::thread watcher([&] {
        owner.join();
        destroyed.notify();
    });
    EXPECT_TRUE(destroyed.wait());
    watcher.join();
    EXPECT_FALSE(delivered.load());
}

} // namespace
