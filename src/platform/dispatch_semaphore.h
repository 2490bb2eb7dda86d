#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

// A counting semaphore: `wait` takes one unit, blocking while there is none; `signal` gives one back and
// wakes one waiter. Any thread. Share it between threads through a shared pointer or by reference to an
// object that outlives every user.
class DispatchSemaphore {
public:
    explicit DispatchSemaphore(long initial_value = 0);
    DispatchSemaphore(const DispatchSemaphore&) = delete;
    DispatchSemaphore& operator=(const DispatchSemaphore&) = delete;

    void signal();
    void wait();
    // Returns false when `timeout` passed first; no unit is taken then.
    bool wait_for(std::chrono::nanoseconds timeout);

private:
    std::mutex m_mutex;
    std::condition_variable m_available;
    long m_value;
};

} // namespace platform
