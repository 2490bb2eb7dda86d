/*
 * Runs added operations on detached worker threads that share one mutex-guarded state: the pending
 * deque, the counts of live workers and of running operations, and the maximum. Adding an
 * operation queues it and starts a new worker only while fewer than the maximum exist. Each worker
 * takes operations from the front until none is left or there are too many workers, then exits. A
 * worker that leaves with nothing pending or running wakes the callers blocked in
 * wait_until_all_operations_are_finished.
 */
#include "platform/operation_queue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace platform {

namespace detail {

struct OperationQueueState {
    mutable std::mutex mutex;
    mutable std::condition_variable idle;
    std::deque<std::function<void()>> pending;
    // hardware_concurrency may return 0, so the default is raised to at least 1.
    int max_concurrent = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
    // Workers started and not yet exited. After the maximum is lowered this can briefly exceed it.
    int workers = 0;
    std::size_t running = 0;
};

} // namespace detail

namespace {

// A worker takes operations until none is left, then ends; a new one is started when work comes.
void run_worker(const std::shared_ptr<detail::OperationQueueState>& state);

} // namespace

OperationQueue::OperationQueue() : m_state(std::make_shared<detail::OperationQueueState>()) {}

OperationQueue::~OperationQueue() = default;

void OperationQueue::set_max_concurrent_operation_count(int count) {
    if (count < 1) {
        throw std::invalid_argument("The maximum concurrent operation count must be at least 1");
    }
    std::lock_guard lock(m_state->mutex);
    m_state->max_concurrent = count;
}

int OperationQueue::max_concurrent_operation_count() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->max_concurrent;
}

void OperationQueue::add_operation(std::function<void()> operation) {
    std::unique_lock lock(m_state->mutex);
    m_state->pending.push_back(std::move(operation));
    // Enough workers already exist; one of them takes this operation when it finishes its current
    // one.
    if (m_state->workers >= m_state->max_concurrent) {
        return;
    }
    ++m_state->workers;
    try {
        // The thread holds its own copy of the shared state, so it keeps running after the queue
        // object is gone.
        std::thread([state = m_state] { run_worker(state); }).detach();
    } catch (...) {
        // Both steps are undone. The lock has been held since the push, so pop_back removes
        // exactly this operation.
        --m_state->workers;
        m_state->pending.pop_back();
        throw;
    }
}

std::size_t OperationQueue::operation_count() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->pending.size() + m_state->running;
}

void OperationQueue::wait_until_all_operations_are_finished() const {
    std::unique_lock lock(m_state->mutex);
    m_state->idle.wait(lock, [this] { return m_state->pending.empty() && m_state->running == 0; });
}

namespace {

void run_worker(const std::shared_ptr<detail::OperationQueueState>& state) {
    std::unique_lock lock(state->mutex);
    // A lowered maximum takes effect as surplus workers finish their current operation.
    while (!state->pending.empty() && state->workers <= state->max_concurrent) {
        auto operation = std::move(state->pending.front());
        state->pending.pop_front();
        ++state->running;
        lock.unlock();
        operation();
        // Destroys the operation and what it captured before retaking the lock, so a captured
        // object whose destructor takes this lock cannot deadlock.
        operation = nullptr;
        lock.lock();
        --state->running;
    }
    --state->workers;
    // Only a worker that leaves with nothing pending and nothing running notifies; a surplus
    // worker that leaves while work remains does not.
    if (state->pending.empty() && state->running == 0) {
        state->idle.notify_all();
    }
}

} // namespace

} // namespace platform
