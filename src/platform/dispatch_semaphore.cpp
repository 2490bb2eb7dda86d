/*
 * A counting semaphore built from a mutex, a condition variable and a count that signal raises and
 * each successful wait lowers.
 */
#include "platform/dispatch_semaphore.h"

#include "platform/detail/deadline.h"

namespace platform {

DispatchSemaphore::DispatchSemaphore(long initial_value) : m_value(initial_value) {}

void DispatchSemaphore::signal() {
    std::lock_guard lock(m_mutex);
    ++m_value;
    // Under the lock: a waiter that returns may destroy the semaphore straight away.
    m_available.notify_one();
}

void DispatchSemaphore::wait() {
    std::unique_lock lock(m_mutex);
    m_available.wait(lock, [this] { return m_value > 0; });
    --m_value;
}

bool DispatchSemaphore::wait_for(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(m_mutex);
    // A timeout of a century or more waits without limit; one of zero or less makes the deadline
    // now, so with no unit available it returns false at once.
    const auto deadline = detail::deadline_after(std::chrono::steady_clock::now(), timeout);
    if (!deadline) {
        m_available.wait(lock, [this] { return m_value > 0; });
    } else if (!m_available.wait_until(lock, *deadline, [this] { return m_value > 0; })) {
        return false;
    }
    --m_value;
    return true;
}

} // namespace platform
