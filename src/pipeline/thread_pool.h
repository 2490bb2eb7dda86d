#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pipeline {

// A small first-in-first-out task pool on plain threads, with a count of running tasks so that a
// caller can wait until all work is done. Stopping (stop(), reset() or destruction) still runs every
// queued task before the workers end. Never destroy or stop a pool from one of its own workers.
class ThreadPool {
public:
    ThreadPool() = default;
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Starts workers until there are `count`; a pool never shrinks.
    void set_threads(std::size_t count);
    // Queues a task; with no worker it waits for set_threads(). A task should not throw: an escaping
    // exception is logged and the worker goes on.
    void enqueue(std::function<void()> task);
    // No task queued and none running, or stopping.
    bool empty();
    // Blocks until the pool is empty (also released when the pool stops).
    void join();
    // Called after every finished task with the pool's lock held: it must only signal.
    void join_notifier(std::function<void()> notifier);
    void stop();
    // Like stop(); afterwards the pool runs again without workers.
    void reset();

private:
    // Expects m_mutex held.
    bool internal_empty() const;
    void internal_notify_done();
    void worker();

    std::vector<std::thread> m_workers;
    std::deque<std::function<void()>> m_tasks;
    std::mutex m_mutex; // guards everything here; the pool's lock is a leaf
    std::condition_variable m_work_cv;
    std::condition_variable m_done_cv;
    bool m_stopping = false;
    std::atomic<std::int32_t> m_active{0};
    std::function<void()> m_join_notifier;
};

} // namespace pipeline
