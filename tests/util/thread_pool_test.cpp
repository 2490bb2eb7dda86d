/*
 * Tests for safe_thread and ThreadPool. When a std::exception escapes a safe_thread, its what()
 * text is logged under the thread's name and the process ends. Any other thrown value is logged as
 * unknown and ends only that thread. The ThreadPool tests check FIFO order with one worker, true
 * concurrency with two, tasks that enqueue more tasks, a pool with zero workers, and a pool whose
 * only worker has died. test::Signal and test::Counter waits keep the test thread in step with the
 * workers.
 */
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/wait.h"
#include "util/safe_thread.h"
#include "util/thread_pool.h"

namespace {

TEST(SafeThreadDeathTest, StandardExceptionIsLoggedWithTheThreadNameAndEndsTheProcess) {
    // The threadsafe style re-executes the test binary for each death statement, so the child
    // starts without the parent's running threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            util::safe_thread thread("app-player-update-thread",
                                     [] { throw std::runtime_error("catalogue broke"); });
            thread.join();
        },
        "ERROR app-player-update-thread: exception in thread: catalogue broke");
    // An empty std::function is not called; it surfaces as a safe_thread exception with its own
    // message.
    EXPECT_DEATH(
        {
            util::safe_thread thread("app-notification-thread", std::function<void()>());
            thread.join();
        },
        "app-notification-thread: exception in thread: safe_thread: empty function pointer");
    // The unsignalled wait keeps the child alive for up to 30 seconds, so death must come from the
    // worker's exception. If the wait returned first, the child would exit normally and the
    // expectation would fail.
    EXPECT_DEATH(
        {
            ThreadPool pool(1);
            pool.enqueue([] { throw std::logic_error("task failed"); });
            test::Signal never;
            never.wait(std::chrono::seconds(30));
        },
        "thread-pool-worker-thread: exception in thread: task failed");
}

TEST(SafeThread, OtherExceptionEndsOnlyThatThread) {
    test::LogCapture log;
    util::safe_thread thread("app-start-notification-thread", [] { throw 42; });
    thread.join();
    // The process survives, and the message is logged exactly once.
    EXPECT_EQ(log.count("ERROR app-start-notification-thread: unknown exception in thread"), 1);
}

TEST(ThreadPool, OneWorkerRunsTasksInQueueOrderAndDrainsOnDestruction) {
    std::vector<int> order;
    {
        ThreadPool pool(1);
        test::Signal release;
        // The first task holds the worker so that every later task is still queued at destruction.
        pool.enqueue([&] { release.wait(); });
        for (int i = 0; i < 50; ++i) {
            pool.enqueue([&order, i] { order.push_back(i); });
        }
        // Release only after all 50 tasks are queued. The pool's destructor at the end of the
        // scope must still run every one of them.
        release.notify();
    }
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(order[i], i);
    }
}

TEST(ThreadPool, WorkersRunTasksAtTheSameTime) {
    test::Signal first_started;
    test::Signal second_started;
    test::Counter done;
    ThreadPool pool(2);
    // Each task waits for the other to start: only two workers running at once finish both.
    pool.enqueue([&] {
        first_started.notify();
        if (second_started.wait()) {
            done.increment();
        }
    });
    pool.enqueue([&] {
        second_started.notify();
        if (first_started.wait()) {
            done.increment();
        }
    });
    // With a single worker the first task would wait on second_started forever, so the count would
    // never reach 2.
    EXPECT_TRUE(done.wait_for(2));
}

TEST(ThreadPool, TaskMayEnqueueFurtherTasks) {
    test::Counter ran;
    ThreadPool pool(1);
    pool.enqueue([&] {
        ran.increment();
        // With one worker, the nested task can only start after the outer one returns, so reaching
        // 2 shows that enqueue from a worker thread returns and is picked up.
        pool.enqueue([&] { ran.increment(); });
    });
    EXPECT_TRUE(ran.wait_for(2));
}

TEST(ThreadPool, WithoutWorkersTasksNeverRunAndDestructionReturns) {
    bool ran = false;
    {
        // No worker ever takes the task, yet the destructor must return with it still queued.
        ThreadPool pool(0);
        pool.enqueue([&] { ran = true; });
    }
    EXPECT_FALSE(ran);
}

TEST(ThreadPool, TaskThrowingANonStandardValueEndsItsWorkerOnly) {
    test::LogCapture log;
    bool later_ran = false;
    {
        ThreadPool pool(1);
        test::Signal thrown;
        pool.enqueue([&] {
            thrown.notify();
            throw 7;
        });
        ASSERT_TRUE(thrown.wait());
        ASSERT_TRUE(log.wait_for("thread-pool-worker-thread: unknown exception in thread"));
        // The log wait ensures the only worker has already died, so this task has nobody to run
        // it.
        pool.enqueue([&] { later_ran = true; });
    }
    EXPECT_FALSE(later_ran);
}

} // namespace
