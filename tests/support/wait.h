#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace test {

using namespace std::chrono_literals;

// Generous default: a wait that runs out means a lost wake-up or a hang, never a slow machine.
inline constexpr std::chrono::milliseconds default_timeout = 10s;

// Re-checks `condition` until it holds or `timeout` passes, delivering queued Qt events in between
// when a Qt application exists. Returns whether the condition held.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = default_timeout);

// Runs `work` on another thread and ends the test program when it has not returned within
// `timeout`: a hang becomes a failure that names the step instead of a suite that never ends.
void within_watchdog(const std::string& what, std::function<void()> work,
                     std::chrono::milliseconds timeout = default_timeout);

// The same for work that must stay on the calling thread (a Qt event loop): armed while it lives, it
// ends the test program when it is not destroyed within `timeout`.
class Watchdog {
public:
    explicit Watchdog(std::string what, std::chrono::milliseconds timeout = default_timeout);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    std::thread m_thread;
};

// A one-shot event that one thread sets and others wait for.
class Signal {
public:
    void notify();
    bool wait(std::chrono::milliseconds timeout = default_timeout);
    bool is_set() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set = false;
};

// Counts events; waiters block until the count reaches a value.
class Counter {
public:
    void increment();
    int value() const;
    bool wait_for(int at_least, std::chrono::milliseconds timeout = default_timeout);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_count = 0;
};

} // namespace test
