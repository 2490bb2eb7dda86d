#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include <QObject>

namespace app {

// Hands work from any thread to the thread of a context object (the Qt main thread), which runs it
// behind everything posted before, in posting order. Shared by whoever posts: a caller on another
// thread may outlive the context. Once closed, work not yet run is dropped and new work refused.
class MainThreadDispatcher : public std::enable_shared_from_this<MainThreadDispatcher> {
public:
    explicit MainThreadDispatcher(QObject* context) : m_context(context) {}

    // Any thread.
    void post(std::function<void()> work);
    // The context's thread, before the context goes.
    void close();
    bool is_open() const;

private:
    mutable std::mutex m_mutex; // guards m_context
    QObject* m_context;
};

} // namespace app
