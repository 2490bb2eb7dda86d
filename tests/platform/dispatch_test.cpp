/*
 * Exercises the platform's DispatchQueue, DispatchSemaphore, RunLoop and OperationQueue for
 * ordering, the thread work runs on, delays, exceptions, the lifetime of the last queue handle,
 * and concurrency limits. Recorder is the shared probe: an atomic entry count detects overlapping
 * runs, a mutex-guarded vector records order, and a counter lets a test wait until all items have
 * run before it reads the order.
 */
#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "platform/dispatch_queue.h"
#include "platform/dispatch_semaphore.h"
#include "platform/operation_queue.h"
#include "platform/run_loop.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using platform::DispatchQueue;

// Records the order in which work items ran and whether two ever overlapped.
class Recorder {
public:
    void run(int item) {
        // fetch_add returns the previous count, so any value other than zero means another item
        // was still inside.
        if (m_inside.fetch_add(1) != 0) {
            m_overlapped = true;
        }
        {
            std::lock_guard lock(m_mutex);
            m_order.push_back(item);
        }
        m_inside.fetch_sub(1);
        // The counter is raised last, so a test that sees the count reached also sees the order
        // entry.
        m_count.increment();
    }
    std::vector<int> order() const {
        std::lock_guard lock(m_mutex);
        return m_order;
    }
    bool overlapped() const { return m_overlapped; }
    test::Counter& count() { return m_count; }

private:
    mutable std::mutex m_mutex;
    std::vector<int> m_order;
    std::atomic<int> m_inside{0};
    std::atomic<bool> m_overlapped{false};
    test::Counter m_count;
};

TEST(DispatchQueueTest, RunsWorkInSubmissionOrderOnItsOwnThreadOneAtATime) {
    // Declared before the queue, so the queue's thread is done with it before it goes.
    Recorder recorder;
    auto queue = DispatchQueue::create("test.order");
    EXPECT_EQ(queue.label(), "test.order");
    EXPECT_FALSE(queue.is_current());

    std::atomic<bool> always_current{true};
    std::atomic<bool> never_caller{true};
    const auto caller = std::this_thread::get_id();
    constexpr int per_thread = 200;
    // Two submitting threads: the items of each keep their order, and no two items overlap.
    std::vector<std::thread> submitters;
    for (int t = 0; t < 2; ++t) {
        submitters.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) {
                // Thread 0 submits items 0 to 199 and thread 1 submits 1000 to 1199, so item <
                // 1000 tells them apart. Only the order within each submitter is checked, since
                // the interleaving of the two threads is arbitrary.
                queue.async([&, item = t * 1000 + i] {
                    // Combining with && makes a single false stick for the rest of the run.
                    always_current = always_current && queue.is_current();
                    never_caller = never_caller && std::this_thread::get_id() != caller;
                    recorder.run(item);
                });
            }
        });
    }
    for (auto& submitter : submitters) {
        submitter.join();
    }
    // All 400 items must have run before the flags and the order are read.
    ASSERT_TRUE(recorder.count().wait_for(2 * per_thread));
    EXPECT_FALSE(recorder.overlapped());
    EXPECT_TRUE(always_current);
    EXPECT_TRUE(never_caller);
    std::vector<int> first, second;
    for (int item : recorder.order()) {
        (item < 1000 ? first : second).push_back(item);
    }
    EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
    EXPECT_TRUE(std::is_sorted(second.begin(), second.end()));
}

TEST(DispatchQueueTest, DelayedWorkRunsByDeadlineAndNotBeforeItsTime) {
    Recorder recorder;
    auto queue = DispatchQueue::create("test.after");
    const auto start = std::chrono::steady_clock::now();
    std::atomic<std::chrono::steady_clock::duration> late_ran_after{};
    queue.after(120ms, [&] {
        late_ran_after = std::chrono::steady_clock::now() - start;
        recorder.run(3);
    });
    queue.after(40ms, [&] { recorder.run(2); });
    queue.after(-5ms, [&] { recorder.run(1); }); // a delay in the past is due at once
    queue.async([&] { recorder.run(0); });
    ASSERT_TRUE(recorder.count().wait_for(4));
    // Items run by deadline rather than by submission: -5 ms is earlier than the async item's
    // "now", then 40 ms, then 120 ms.
    EXPECT_THAT(recorder.order(), testing::ElementsAre(1, 0, 2, 3));
    EXPECT_GE(late_ran_after.load(), 120ms);
}

TEST(DispatchQueueTest, SyncReturnsAfterTheWorkAndHandsBackItsException) {
    std::promise<bool> threw;
    auto queue = DispatchQueue::create("test.sync");
    int value = 0;
    queue.sync([&] { value = 42; });
    EXPECT_EQ(value, 42);
    // An exception thrown inside sync work is thrown again in the calling thread.
    EXPECT_THROW(queue.sync([] { throw std::runtime_error("inside"); }), std::runtime_error);

    // On its own queue it would wait for itself.
    queue.async([&] {
        try {
            queue.sync([] {});
            threw.set_value(false);
        } catch (const std::logic_error&) {
            threw.set_value(true);
        }
    });
    EXPECT_TRUE(threw.get_future().get());
    // A default-constructed DispatchQueue has no queue behind it, and using it throws logic_error.
    EXPECT_THROW(DispatchQueue().async([] {}), std::logic_error);
}

TEST(DispatchQueueTest, ReleasingTheLastHandleRunsDueWorkAndDropsWorkNotYetDue) {
    std::atomic<int> ran{0};
    std::atomic<bool> delayed_ran{false};
    {
        auto queue = DispatchQueue::create("test.release");
        queue.async([&] {
            std::this_thread::sleep_for(20ms); // keeps the next items queued while the handle goes
            ++ran;
        });
        for (int i = 0; i < 10; ++i) {
            queue.async([&] { ++ran; });
        }
        queue.after(10min, [&] { delayed_ran = true; });
    }
    // The release waited: nothing can run any more.
    EXPECT_EQ(ran.load(), 11);
    EXPECT_FALSE(delayed_ran.load());
}

TEST(DispatchQueueTest, TheLastHandleMayGoOnTheQueueItself) {
    // Shared: nothing waits for the queue's thread, which may still be inside `notify` when the test ends.
    auto finished = std::make_shared<test::Signal>();
    {
        auto queue = DispatchQueue::create("test.self-release");
        // The work item holds the queue's only handle once the scope ends; it lets go of it on the queue.
        queue.after(20ms, [queue, finished]() mutable {
            queue = DispatchQueue();
            finished->notify();
        });
    }
    EXPECT_TRUE(finished->wait());
}

TEST(DispatchQueueTest, DelaysTooLargeToRepresentDoNotOverflow) {
    std::atomic<bool> ran{false};
    test::Signal next;
    auto queue = DispatchQueue::create("test.huge");
    // now() plus nanoseconds::max would overflow; the item must neither run nor block the async
    // item queued after it.
    queue.after(std::chrono::nanoseconds::max(), [&] { ran = true; });
    queue.async([&] { next.notify(); });
    EXPECT_TRUE(next.wait());
    EXPECT_FALSE(ran.load());
}

TEST(DispatchSemaphoreTest, ASignalIsNeverLostAndAWaitCanTimeOut) {
    platform::DispatchSemaphore semaphore(0);
    EXPECT_FALSE(semaphore.wait_for(10ms));
    semaphore.signal(); // before anybody waits
    // A zero timeout takes a pending signal without blocking, and the second zero wait finds none
    // left.
    EXPECT_TRUE(semaphore.wait_for(0ms));
    EXPECT_FALSE(semaphore.wait_for(0ms));

    std::thread signaller([&] { semaphore.signal(); });
    semaphore.wait();
    signaller.join();

    // A starting count of 2 allows exactly two waits without a signal.
    platform::DispatchSemaphore two(2);
    EXPECT_TRUE(two.wait_for(0ms));
    EXPECT_TRUE(two.wait_for(0ms));
    EXPECT_FALSE(two.wait_for(0ms));
}

TEST(RunLoopTest, AStopBeforeTheRunIsNeverLostAndIsUsedUpByIt) {
    platform::RunLoop loop;
    loop.stop();
    // A stop made before the run ends even a run of 1e10 seconds at once; the next run times out,
    // which shows the stop was used up.
    EXPECT_EQ(loop.run_for(std::chrono::duration<double>(1e10)), platform::RunLoop::Result::Stopped);
    EXPECT_EQ(loop.run_for(10ms), platform::RunLoop::Result::TimedOut);
}

TEST(RunLoopTest, AStopFromAnotherThreadEndsARunOfHugeDuration) {
    // Repeated, so that stops land before, at and after the start of the run.
    for (int round = 0; round < 50; ++round) {
        // The loop is shared so the stopper thread's copy keeps it alive whichever thread finishes
        // first.
        auto loop = std::make_shared<platform::RunLoop>();
        std::thread stopper([loop] { loop->stop(); });
        EXPECT_EQ(loop->run_for(std::chrono::duration<double>(1e10)), platform::RunLoop::Result::Stopped);
        stopper.join();
    }
}

TEST(RunLoopTest, PerformedWorkRunsInOrderOnTheRunningThread) {
    // current() gives the same loop on repeated calls from one thread and a different loop on
    // another thread.
    auto loop = platform::RunLoop::current();
    EXPECT_EQ(loop, platform::RunLoop::current());
    std::shared_ptr<platform::RunLoop> other;
    std::thread([&] { other = platform::RunLoop::current(); }).join();
    EXPECT_NE(loop, other);

    std::vector<int> order;
    const auto runner = std::this_thread::get_id();
    bool on_runner = true;
    std::thread producer([&] {
        for (int i = 0; i < 5; ++i) {
            loop->perform([&, i] {
                // order has no lock: only the running thread writes it, and it is read after
                // run_for has returned.
                order.push_back(i);
                on_runner = on_runner && std::this_thread::get_id() == runner;
            });
        }
        // The stop is performed last, so all five items have run before run_for returns Stopped.
        loop->perform([&] { loop->stop(); });
    });
    EXPECT_EQ(loop->run_for(test::default_timeout), platform::RunLoop::Result::Stopped);
    producer.join();
    EXPECT_THAT(order, testing::ElementsAre(0, 1, 2, 3, 4));
    EXPECT_TRUE(on_runner);

    // One run at a time.
    bool nested_threw = false;
    loop->perform([&] {
        try {
            // A nested run from inside performed work throws logic_error; the stop that follows
            // ends the outer run.
            loop->run_for(1ms);
        } catch (const std::logic_error&) {
            nested_threw = true;
        }
        loop->stop();
    });
    loop->run_for(test::default_timeout);
    EXPECT_TRUE(nested_threw);
}

TEST(OperationQueueTest, ASerialQueueRunsOperationsOneAtATimeInOrder) {
    platform::OperationQueue queue;
    // A maximum of 1 makes the queue serial; the yield gives other operations every chance to
    // overlap if the limit were not kept.
    queue.set_max_concurrent_operation_count(1);
    Recorder recorder;
    for (int i = 0; i < 100; ++i) {
        queue.add_operation([&, i] {
            std::this_thread::yield();
            recorder.run(i);
        });
    }
    queue.wait_until_all_operations_are_finished();
    EXPECT_EQ(queue.operation_count(), 0U);
    const auto order = recorder.order();
    ASSERT_EQ(order.size(), 100U);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_FALSE(recorder.overlapped());
    // Zero is rejected with invalid_argument.
    EXPECT_THROW(queue.set_max_concurrent_operation_count(0), std::invalid_argument);
}

TEST(OperationQueueTest, RunsUpToTheMaximumAtOnceAndNoMore) {
    platform::OperationQueue queue;
    queue.set_max_concurrent_operation_count(3);
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    int most = 0;
    bool release = false;
    for (int i = 0; i < 6; ++i) {
        // Each operation blocks until release is set, so the queue fills up to its limit and no
        // further.
        queue.add_operation([&] {
            std::unique_lock lock(mutex);
            most = std::max(most, ++inside);
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
            --inside;
        });
    }
    {
        std::unique_lock lock(mutex);
        // Waiting for exactly 3 inside shows the limit was reached; most == 3 afterwards shows it
        // was never exceeded. The remaining three start only after the release.
        EXPECT_TRUE(changed.wait_for(lock, test::default_timeout, [&] { return inside == 3; }));
        release = true;
        changed.notify_all();
    }
    queue.wait_until_all_operations_are_finished();
    EXPECT_EQ(most, 3);
}

} // namespace
