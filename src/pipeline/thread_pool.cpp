/*
 * Runs the first-in-first-out pool. enqueue() pushes a task under m_mutex and wakes one worker;
 * the worker pops it, counts it in m_active, runs it unlocked, then decrements and wakes join()
 * and the notifier. Stopping sets m_stopping, wakes every waiter and joins the workers, which
 * drain the queue first.
 */
#include "pipeline/thread_pool.h"

#include <exception>

#include "util/logging.h"

namespace pipeline {

ThreadPool::~ThreadPool() {
    stop();
}

void ThreadPool::set_threads(std::size_t count) {
    std::lock_guard lock(m_mutex);
    while (m_workers.size() < count) {
        m_workers.emplace_back([this] { worker(); });
    }
}

void ThreadPool::enqueue(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_work_cv.notify_one();
}

bool ThreadPool::empty() {
    std::lock_guard lock(m_mutex);
    return internal_empty();
}

bool ThreadPool::internal_empty() const {
    // A stopping pool counts as empty, so join() returns instead of waiting forever once stop()
    // has run.
    return m_stopping || (m_tasks.empty() && m_active.load() == 0);
}

void ThreadPool::join() {
    std::unique_lock lock(m_mutex);
    m_done_cv.wait(lock, [this] { return internal_empty(); });
}

void ThreadPool::join_notifier(std::function<void()> notifier) {
    std::lock_guard lock(m_mutex);
    m_join_notifier = std::move(notifier);
}

void ThreadPool::stop() {
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Taken out under the lock so that two stops never join the same thread.
        workers.swap(m_workers);
    }
    m_work_cv.notify_all();
    m_done_cv.notify_all();
    for (auto& worker : workers) {
        if (worker.joinable()) {
            worker.join();
        }
    }
}

void ThreadPool::reset() {
    stop();
    std::lock_guard lock(m_mutex);
    m_workers.clear();
    m_stopping = false;
    m_active.store(0);
}

void ThreadPool::internal_notify_done() {
    if (m_join_notifier) {
        m_join_notifier();
    }
    m_done_cv.notify_all();
}

void ThreadPool::worker() {
    std::unique_lock lock(m_mutex);
    while (true) {
        // The queue is checked before m_stopping, so a stopping pool still runs every queued task
        // before the worker exits.
        m_work_cv.wait(lock, [this] { return !m_tasks.empty() || m_stopping; });
        if (m_tasks.empty()) {
            return; // stopping, and nothing left to run
        }
        auto task = std::move(m_tasks.front());
        m_tasks.pop_front();
        m_active.fetch_add(1);
        // The lock is released while the task runs, so enqueue(), join() and other workers are not
        // held up by it.
        lock.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            logging::error() << "Pipeline: Exception in pool task: " << e.what();
        } catch (...) {
            logging::error() << "Pipeline: Unknown exception in pool task";
        }
        // Released before the task counts as done, so that a joiner never races its captures.
        task = nullptr;
        lock.lock();
        m_active.fetch_sub(1);
        // Called after m_active drops and with the lock held, so a joiner woken here sees the
        // lowered count.
        internal_notify_done();
    }
}

} // namespace pipeline
