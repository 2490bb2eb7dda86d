/*
 * Exercises pipeline::ThreadPool. set_threads never lowers the worker count, and enqueued tasks
 * wait until a worker exists. join and empty treat a task as pending until it has finished, and
 * destruction drains the queue. join_notifier fires once per finished task, a throwing task is
 * logged without stopping its worker, and the pool runs tasks again after reset once threads are
 * set.
 */
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "pipeline/thread_pool.h"
#include "support/log_capture.h"
#include "support/wait.h"

namespace {

using pipeline::ThreadPool;

// If set_threads(2) had shrunk the pool, at most two tasks could wait together;
// started.wait_for(4) would then time out inside them and met would stay below 4.
TEST(ThreadPool, NeverShrinksAndRunsTasksSideBySide) {
    ThreadPool pool;
    pool.set_threads(4);
    pool.set_threads(2);
    // Four tasks that each wait for all four to have started: only four workers can run them.
    test::Counter started;
    std::atomic<int> met{0};
    for (int i = 0; i < 4; ++i) {
        pool.enqueue([&] {
            started.increment();
            if (started.wait_for(4)) {
                met.fetch_add(1);
            }
        });
    }
    pool.join();
    EXPECT_EQ(met.load(), 4);
}

// The three tasks are queued before any worker exists, so join on the other thread must block
// until set_threads(1) supplies one.
TEST(ThreadPool, JoinWaitsForQueuedTasksUntilAWorkerRunsThem) {
    ThreadPool pool;
    std::atomic<int> ran{0};
    for (int i = 0; i < 3; ++i) {
        pool.enqueue([&] { ran.fetch_add(1); });
    }
    EXPECT_FALSE(pool.empty());
    test::Signal joined;
    std::thread joiner([&] {
        pool.join();
        joined.notify();
    });
    pool.set_threads(1);
    EXPECT_TRUE(joined.wait());
    EXPECT_EQ(ran.load(), 3);
    joiner.join();
}

// empty must be false while a task executes, not only while tasks sit in the queue.
TEST(ThreadPool, IsNotEmptyWhileTheLastTaskRuns) {
    ThreadPool pool;
    pool.set_threads(1);
    test::Signal started;
    test::Signal release;
    pool.enqueue([&] {
        started.notify();
        release.wait();
    });
    ASSERT_TRUE(started.wait());
    EXPECT_FALSE(pool.empty());
    release.notify();
    EXPECT_TRUE(test::wait_until([&] { return pool.empty(); }));
}

// The first task holds the only worker until release, so the other five are still queued when
// destruction starts on another thread; all six must run before reset returns.
TEST(ThreadPool, DestructionRunsEveryQueuedTaskFirst) {
    auto pool = std::make_unique<ThreadPool>();
    pool->set_threads(1);
    test::Signal release;
    std::atomic<int> ran{0};
    pool->enqueue([&] {
        release.wait();
        ran.fetch_add(1);
    });
    for (int i = 0; i < 5; ++i) {
        pool->enqueue([&] { ran.fetch_add(1); });
    }
    std::thread destroyer([&] { pool.reset(); });
    release.notify();
    destroyer.join();
    EXPECT_EQ(ran.load(), 6);
}

// The tasks are queued with no worker; after set_threads(1) and join the notifier must have fired
// exactly three times.
TEST(ThreadPool, NotifiesOncePerFinishedTask) {
    ThreadPool pool;
    std::atomic<int> notified{0};
    pool.join_notifier([&] { notified.fetch_add(1); });
    for (int i = 0; i < 3; ++i) {
        pool.enqueue([] {});
    }
    pool.set_threads(1);
    pool.join();
    EXPECT_EQ(notified.load(), 3);
}

TEST(ThreadPool, LogsATaskThatThrowsAndGoesOn) {
    test::LogCapture log;
    ThreadPool pool;
    pool.set_threads(1);
    std::atomic<bool> ran{false};
    pool.enqueue([] { throw std::runtime_error("broken task"); });
    pool.enqueue([&] { ran.store(true); });
    pool.join();
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(log.contains("ERROR Pipeline: Exception in pool task: broken task"));
}

// After reset the test calls set_threads(1) again before it expects the queued task to run.
TEST(ThreadPool, RunsAgainAfterReset) {
    ThreadPool pool;
    pool.set_threads(1);
    pool.reset();
    std::atomic<bool> ran{false};
    pool.enqueue([&] { ran.store(true); });
    pool.set_threads(1);
    pool.join();
    EXPECT_TRUE(ran.load());
}

} // namespace
