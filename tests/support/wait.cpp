/*
 * Gives tests bounded waits. wait_until polls a condition about every millisecond and delivers Qt
 * events when it runs on the application's thread. within_watchdog and Watchdog abort the whole
 * program when work outlasts its timeout. Signal and Counter pair a mutex with a condition
 * variable, and every wait takes a timeout.
 */
#include "support/wait.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QThread>

namespace test {

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // One more check after the deadline, so a condition that turned true during the last
            // sleep still counts as met.
            return condition();
        }
        // Events are only pumped, for at most 5 ms each round, from the thread that owns the
        // application object.
        if (QCoreApplication::instance() != nullptr &&
            QCoreApplication::instance()->thread() == QThread::currentThread()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

void within_watchdog(const std::string& what, std::function<void()> work, std::chrono::milliseconds timeout) {
    // Shared so that the worker's captured copy keeps the Signal alive on its own.
    auto done = std::make_shared<Signal>();
    std::thread thread([work = std::move(work), done] {
        work();
        done->notify();
    });
    if (!done->wait(timeout)) {
        // Straight to the file descriptor: a log capture may hold std::cerr.
        std::fprintf(stderr, "Watchdog: %s did not return within %lld ms\n", what.c_str(),
                     static_cast<long long>(timeout.count()));
        std::fflush(stderr);
        // Joining a hung thread would never return, so the process ends here.
        std::abort();
    }
    thread.join();
}

Watchdog::Watchdog(std::string what, std::chrono::milliseconds timeout)
    : m_thread([this, what = std::move(what), timeout] {
          std::unique_lock lock(m_mutex);
          // The predicate form ignores spurious wake-ups; wait_for returns false only when the
          // timeout passes with m_done still false.
          if (!m_cv.wait_for(lock, timeout, [this] { return m_done; })) {
              std::fprintf(stderr, "Watchdog: %s did not end within %lld ms\n", what.c_str(),
                           static_cast<long long>(timeout.count()));
              std::fflush(stderr);
              std::abort();
          }
      }) {}

Watchdog::~Watchdog() {
    {
        std::lock_guard lock(m_mutex);
        m_done = true;
        m_cv.notify_all();
    }
    // m_done was set under the lock, so the watcher either sees it before it waits or is woken by
    // the notify; the join then returns.
    m_thread.join();
}

// Notifying under the lock: a waiter that wakes may destroy the object as soon as it can lock.
void Signal::notify() {
    std::lock_guard lock(m_mutex);
    m_set = true;
    m_cv.notify_all();
}

bool Signal::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [this] { return m_set; });
}

bool Signal::is_set() const {
    std::lock_guard lock(m_mutex);
    return m_set;
}

void Counter::increment() {
    std::lock_guard lock(m_mutex);
    ++m_count;
    m_cv.notify_all();
}

int Counter::value() const {
    std::lock_guard lock(m_mutex);
    return m_count;
}

bool Counter::wait_for(int at_least, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    // Counts reached before the call satisfy the wait at once.
    return m_cv.wait_for(lock, timeout, [&] { return m_count >= at_least; });
}

} // namespace test
