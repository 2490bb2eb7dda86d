#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <queue>

// A fixed number of named worker threads ("thread-pool-worker-thread") that run queued tasks in
// queue order. Tasks catch their own failures: a std::exception escaping a task ends the process
// (see util::safe_thread), anything else ends that worker.
class ThreadPool {
public:
    explicit ThreadPool(std::size_t worker_count);
    // Runs every task queued before destruction began, then joins the workers.
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Any thread, including a task of this pool. Returns at once.
    void enqueue(std::function<void()> task);

private:
    void worker();

    std::vector<std::thread> m_workers;
    std::queue<std::function<void()>> m_tasks;
    std::mutex m_mutex; // guards m_tasks and m_stop
    std::condition_variable m_wake;
    bool m_stop = false;
};
