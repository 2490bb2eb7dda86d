/*
 * Workers loop in worker(), taking tasks from the shared queue under the mutex and running them
 * unlocked. The destructor sets m_stop and joins them, and worker() checks the queue before the
 * flag, so queued tasks drain first.
 */
#include "util/thread_pool.h"

#include "util/safe_thread.h"

ThreadPool::ThreadPool(std::size_t worker_count) {
    m_workers.reserve(worker_count);
    for (std::size_t i = 0; i < worker_count; ++i) {
        m_workers.push_back(util::safe_thread("thread-pool-worker-thread", [this] { worker(); }));
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (auto& worker : m_workers) {
        worker.join();
    }
}

void ThreadPool::enqueue(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push(std::move(task));
    }
    m_wake.notify_one();
}

void ThreadPool::worker() {
    std::unique_lock lock(m_mutex);
    while (true) {
        if (!m_tasks.empty()) {
            auto task = std::move(m_tasks.front());
            m_tasks.pop();
            lock.unlock();
            task();
            // The task and its captures are destroyed before relocking, so their destructors run
            // without the mutex held.
            task = nullptr;
            lock.lock();
        } else if (m_stop) {
            return;
        } else {
            m_wake.wait(lock);
        }
    }
}
