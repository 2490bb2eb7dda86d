/*
 * Tests util::Memoized, which calls a wrapped function once per argument and hands later callers
 * the stored result. Concurrent callers with one argument share a computation, different arguments
 * compute in parallel, an optional expiry bounds how long results live, and failures are not
 * stored. Threads are coordinated with test::Signal, and the hashing record kept by std::hash<Key>
 * tells a test that a second caller has reached the cache's wait before the first computation is
 * released.
 */
#include <atomic>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/wait.h"
#include "util/memoized.h"

namespace {

// A key whose hashing records the threads that hashed it: a caller that hashes a key while another
// computes it has reached the wait for that computation, since hashing and waiting happen under
// the cache's lock.
struct Key {
    int value = 0;
    bool operator==(const Key&) const = default;
};

// Guards hashing_threads, because the hash below runs on whichever thread calls the cache.
std::mutex hashing_mutex;
std::set<std::thread::id> hashing_threads;

void forget_hashing_threads() {
    std::lock_guard lock(hashing_mutex);
    hashing_threads.clear();
}

bool has_hashed(std::thread::id thread) {
    std::lock_guard lock(hashing_mutex);
    return hashing_threads.contains(thread);
}

} // namespace

// Records the calling thread before hashing, which is what has_hashed later looks up.
template <>
struct std::hash<Key> {
    std::size_t operator()(const Key& key) const {
        std::lock_guard lock(hashing_mutex);
        hashing_threads.insert(std::this_thread::get_id());
        return std::hash<int>{}(key.value);
    }
};

namespace {

using namespace std::chrono_literals;

struct FakeClock {
    // Starts at a fixed point an hour after the steady clock's epoch; the tests only ever move it
    // forward.
    std::chrono::steady_clock::time_point now{std::chrono::steady_clock::time_point{} + 1h};
    std::function<std::chrono::steady_clock::time_point()> function() {
        // Captures this, so the clock must outlive the Memoized holding the function; each test
        // declares the clock first for that reason.
        return [this] { return now; };
    }
};

TEST(Memoized, CallersOfOneArgumentShareOneComputation) {
    std::atomic<int> calls{0};
    test::Signal computing;
    test::Signal release;
    util::Memoized<std::string(Key)> memo([&](Key key) {
        ++calls;
        computing.notify();
        release.wait();
        return "value " + std::to_string(key.value);
    });

    std::string first;
    std::string second;
    std::thread a([&] { first = memo(Key{1}); });
    ASSERT_TRUE(computing.wait());
    // Drops the record left by thread a, so the next wait can only succeed through hashing done
    // after this point.
    forget_hashing_threads();
    std::thread b([&] { second = memo(Key{1}); });
    const auto waiter_id = b.get_id();
    // Once b has hashed Key{1}, it is waiting on a's computation, so releasing a must serve both
    // from one call: calls stays 1.
    ASSERT_TRUE(test::wait_until([&] { return has_hashed(waiter_id); }));
    release.notify();
    a.join();
    b.join();

    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(first, "value 1");
    EXPECT_EQ(second, "value 1");
}

TEST(Memoized, DifferentArgumentsComputeAtTheSameTime) {
    test::Signal one_started;
    test::Signal two_started;
    util::Memoized<bool(int)> memo([&](int key) {
        (key == 1 ? one_started : two_started).notify();
        return (key == 1 ? two_started : one_started).wait();
    });
    bool one = false;
    bool two = false;
    std::thread a([&] { one = memo(1); });
    std::thread b([&] { two = memo(2); });
    a.join();
    b.join();
    EXPECT_TRUE(one);
    EXPECT_TRUE(two);
}

TEST(Memoized, ResultsLiveExactlyAsLongAsTheExpiry) {
    FakeClock clock;
    int calls = 0;
    util::Memoized<std::optional<int>(int)> memo(
        [&](int) -> std::optional<int> {
            ++calls;
            return std::nullopt;
        },
        60000ms, clock.function());

    EXPECT_EQ(memo(0), std::nullopt);
    // Exactly 60000 ms later the result is still served, and the empty optional counts as a
    // result. One millisecond more and the function runs a second time.
    clock.now += 60000ms;
    EXPECT_EQ(memo(0), std::nullopt);
    EXPECT_EQ(calls, 1) << "an empty result is kept, and kept up to its expiry inclusive";
    clock.now += 1ms;
    memo(0);
    EXPECT_EQ(calls, 2);
}

TEST(Memoized, WithoutExpiryAResultIsNeverComputedTwice) {
    FakeClock clock;
    int calls = 0;
    util::Memoized<int(int)> memo(
        [&](int key) {
            ++calls;
            return key * 2;
        },
        std::nullopt, clock.function());
    EXPECT_EQ(memo(4), 8);
    // A year on the fake clock changes nothing without an expiry; only the new argument 5 adds a
    // call.
    clock.now += 24h * 365;
    EXPECT_EQ(memo(4), 8);
    EXPECT_EQ(memo(5), 10);
    EXPECT_EQ(calls, 2);
}

TEST(Memoized, FailureIsNotKeptAndAWaitingCallerComputesAgain) {
    std::atomic<int> calls{0};
    test::Signal computing;
    test::Signal release;
    util::Memoized<int(Key)> memo([&](Key key) {
        if (++calls == 1) {
            computing.notify();
            release.wait();
            throw std::runtime_error("service unavailable");
        }
        return key.value;
    });

    // The first call throws after b has started waiting. b then runs the function itself (call 2,
    // returning 3), and that success is cached, so the last call adds nothing.
    std::thread a([&] { EXPECT_THROW(memo(Key{3}), std::runtime_error); });
    ASSERT_TRUE(computing.wait());
    forget_hashing_threads();
    int waited = 0;
    std::thread b([&] { waited = memo(Key{3}); });
    const auto waiter_id = b.get_id();
    ASSERT_TRUE(test::wait_until([&] { return has_hashed(waiter_id); }));
    release.notify();
    a.join();
    b.join();

    EXPECT_EQ(waited, 3);
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(memo(Key{3}), 3);
    EXPECT_EQ(calls.load(), 2);
}

// A result whose copies fail while `fail_copies` is set; the cache stores a copy of each result.
struct Fragile {
    int value = 0;
    const bool* fail_copies = nullptr;

    Fragile(int v, const bool* fail) : value(v), fail_copies(fail) {}
    Fragile(const Fragile& other) : value(other.value), fail_copies(other.fail_copies) {
        // Throws on copy only while the flag is set; moves stay noexcept, so the result can reach
        // the caller but not be stored.
        if (*fail_copies) {
            throw std::runtime_error("no memory for the copy");
        }
    }
    Fragile(Fragile&&) noexcept = default;
    Fragile& operator=(const Fragile&) = delete;
    Fragile& operator=(Fragile&&) noexcept = default;
};

TEST(Memoized, ResultThatCannotBeStoredStillReleasesItsArgument) {
    int calls = 0;
    bool fail_copies = true;
    util::Memoized<Fragile(int)> memo([&](int key) {
        ++calls;
        return Fragile(key, &fail_copies);
    });

    // The computation itself succeeds; the throw comes from copying its result into the cache.
    EXPECT_THROW(memo(1), std::runtime_error);
    fail_copies = false;
    // Were the argument still marked in flight, this call would wait for ever.
    int value = 0;
    test::within_watchdog("a call after a result failed to be stored", [&] { value = memo(1).value; });
    EXPECT_EQ(value, 1);
    EXPECT_EQ(calls, 2);
}

} // namespace
