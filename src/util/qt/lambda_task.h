#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <QDebug>
#include <QEventLoop>
#include <QMetaObject>
#include <QRunnable>
#include <QThreadPool>

namespace util::qt {

// Guards the state of every LambdaTask. It exists before any thread does, so race detectors see
// the hand-over of a task between threads; Qt's own locks are invisible to them. Never held while
// a task's function runs.
inline std::mutex lambda_task_mutex;

// Carries a function, its result and its error from a pool thread back to the thread that waits
// for it. `callback` runs on the pool thread after the function, whether it succeeded or not. The
// pool does not delete the task: its owner waits for `wait_finished` before letting it go.
template <typename T>
class LambdaTask : public QRunnable {
public:
    LambdaTask(std::function<T()> function, std::function<void()> callback) {
        setAutoDelete(false);
        std::lock_guard lock(lambda_task_mutex);
        m_function = std::move(function);
        m_callback = std::move(callback);
    }

    void run() override {
        std::unique_lock lock(lambda_task_mutex);
        std::function<T()> function = std::move(m_function);
        std::function<void()> callback = m_callback;
        lock.unlock();

        std::optional<T> result;
        std::optional<std::string> error;
        try {
            result.emplace(function());
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "Unknown exception";
        }
        // The work and what it holds end here, on the pool thread, before the owner can go on.
        function = nullptr;

        lock.lock();
        m_result = std::move(result);
        m_error = std::move(error);
        lock.unlock();

        if (callback) {
            try {
                callback();
            } catch (const std::exception& e) {
                lock.lock();
                m_error = e.what();
                lock.unlock();
                qWarning() << "Lambda task callback threw an exception:" << e.what();
            } catch (...) {
                qWarning() << "Lambda task callback threw an unknown exception";
            }
        }

        lock.lock();
        m_finished = true;
        // The last touch of the task on the pool thread: the owner may free it right after.
        m_finished_signal.notify_all();
    }

    // Blocks until `run` has ended.
    void wait_finished() {
        std::unique_lock lock(lambda_task_mutex);
        m_finished_signal.wait(lock, [this] { return m_finished; });
    }

    // After wait_finished.
    std::optional<T> result() const {
        std::lock_guard lock(lambda_task_mutex);
        return m_result;
    }
    std::optional<std::string> error() const {
        std::lock_guard lock(lambda_task_mutex);
        return m_error;
    }

private:
    // All guarded by lambda_task_mutex.
    std::function<T()> m_function;
    std::function<void()> m_callback;
    std::optional<T> m_result;
    std::optional<std::string> m_error;
    bool m_finished = false;
    std::condition_variable m_finished_signal;
};

// Runs `function` on Qt's global thread pool while the calling thread keeps processing its events
// in a local event loop, and returns its result. Whatever the function throws comes back as
// std::runtime_error with the same text. Other code may run on the calling thread (timers, signals,
// input) before this returns.
template <typename F>
auto run_ui_background(F&& function) -> std::invoke_result_t<F&> {
    using T = std::invoke_result_t<F&>;
    static_assert(!std::is_void_v<T>, "run_ui_background needs a function that returns a value");

    QEventLoop loop;
    // Quitting goes through the loop's event queue, so a task that ends before the loop has started
    // still ends it.
    LambdaTask<T> task(std::function<T()>(std::forward<F>(function)),
                       [&loop] { QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection); });
    QThreadPool::globalInstance()->start(&task, 0);
    loop.exec();
    // Normally done already; the loop also ends early when the application quits.
    task.wait_finished();

    if (auto error = task.error()) {
        throw std::runtime_error(*error);
    }
    return task.result().value_or(T{});
}

} // namespace util::qt
