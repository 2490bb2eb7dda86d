#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QObject;
class QThread;

namespace quorl {

// A Qt event loop on a thread of its own. Work reaches it through a queue of our own and the end
// of the thread is announced through our own lock, so that every hand-over is one that a thread
// sanitizer can see (Qt synchronises its event queue and thread end where it cannot look). Needs
// the program's QCoreApplication (or QApplication) for as long as it runs.
class EventThread {
public:
    EventThread();
    // Stops the thread if stop() was not called; never on the thread itself.
    ~EventThread();

    EventThread(const EventThread&) = delete;
    EventThread& operator=(const EventThread&) = delete;

    // The object to connect signals to, so that their slots run on this thread.
    QObject* context() const noexcept;
    QThread* thread() const noexcept;
    bool on_thread() const;

    // Queues a task; tasks run in the order they were queued. After stop() they are dropped.
    void post(std::function<void()> task);
    // Runs a task on the thread and waits for it (at once when called on the thread); rethrows
    // what it throws. Never while holding a lock that the thread's work takes.
    void run(const std::function<void()>& task);
    // Ends the event loop after the tasks queued so far and waits for the thread.
    void stop();

private:
    class Context;
    class Thread;

    void drain();
    // Queues a task unless stopped; `last` refuses every later one.
    bool enqueue(std::function<void()> task, bool last);

    std::unique_ptr<Thread> m_thread;
    std::unique_ptr<Context> m_context; // lives on m_thread
    std::mutex m_mutex;                 // guards everything below
    std::condition_variable m_finished_cv;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopped = false;
    bool m_finished = false;
};

} // namespace quorl
