/*
 * Runs a loop over a mutex-guarded work deque and a condition variable. run_for pops each work
 * item and runs it with the lock released, and otherwise sleeps until perform or stop notifies it
 * or the deadline passes.
 */
#include "platform/run_loop.h"

#include <stdexcept>

#include "platform/detail/deadline.h"

namespace platform {

std::shared_ptr<RunLoop> RunLoop::current() {
    // thread_local gives each thread its own loop, made on that thread's first call.
    thread_local const std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>();
    return loop;
}

RunLoop::Result RunLoop::run_for(std::chrono::duration<double> duration) {
    const auto deadline = detail::deadline_after(std::chrono::steady_clock::now(), duration);
    std::unique_lock lock(m_mutex);
    if (m_running) {
        throw std::logic_error("The run loop is already running");
    }
    m_running = true;
    Result result = Result::TimedOut;
    for (;;) {
        // A stop is checked before work, so it ends the run even when work is queued; that work
        // stays for the next run.
        if (m_stop_requested) {
            m_stop_requested = false;
            result = Result::Stopped;
            break;
        }
        if (!m_work.empty()) {
            auto work = std::move(m_work.front());
            m_work.pop_front();
            lock.unlock();
            work();
            work = nullptr;
            lock.lock();
            continue;
        }
        // With no deadline from deadline_after, only work or a stop wakes the run.
        if (!deadline) {
            m_wake.wait(lock);
        } else if (m_wake.wait_until(lock, *deadline) == std::cv_status::timeout && m_work.empty() &&
                   !m_stop_requested) {
            // A timeout ends the run only when nothing arrived meanwhile; otherwise the loop goes
            // round and handles what came.
            break;
        }
    }
    m_running = false;
    return result;
}

void RunLoop::stop() {
    std::lock_guard lock(m_mutex);
    m_stop_requested = true;
    m_wake.notify_all();
}

void RunLoop::perform(std::function<void()> work) {
    std::lock_guard lock(m_mutex);
    m_work.push_back(std::move(work));
    m_wake.notify_all();
}

} // namespace platform
