#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace online {

// What a detached thread holds instead of a pointer to the application: it posts work to the Qt
// main thread through it, and the work runs only while the application that made the context is
// still there. The application closes the context before it goes away (a quit or an in-process
// reload); later posts are dropped, and work already posted is dropped when it comes up.
class MainThreadContext : public std::enable_shared_from_this<MainThreadContext> {
public:
    // Main thread.
    static std::shared_ptr<MainThreadContext> create();
    ~MainThreadContext();

    MainThreadContext(const MainThreadContext&) = delete;
    MainThreadContext& operator=(const MainThreadContext&) = delete;

    // Any thread. Work runs on the main thread in posting order.
    void post(std::function<void()> work);
    // Main thread: drops everything posted from now on and wakes every wait_closed_for.
    void close();
    bool is_open() const;
    // Sleeps for `duration` or until the context is closed; returns whether it is still open.
    bool wait_closed_for(std::chrono::milliseconds duration) const;

private:
    MainThreadContext() = default;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_closed;
    // The main-thread object the work is posted to; null once closed. Guarded by m_mutex.
    QObject* m_receiver = nullptr;
};

} // namespace online
