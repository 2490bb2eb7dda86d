#include "quorl/event_thread.h"

#include <exception>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

namespace quorl {

namespace {

const QEvent::Type task_event = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace

class EventThread::Context final : public QObject {
public:
    explicit Context(EventThread& owner) : m_owner(owner) {}

protected:
    // Only the task events are of a user type. The event itself is not read here: Qt hands it
    // over where a thread sanitizer cannot see, while the queue's lock is visible.
    void customEvent(QEvent* /*event*/) override { m_owner.drain(); }

private:
    EventThread& m_owner;
};

class EventThread::Thread final : public QThread {
public:
    explicit Thread(EventThread& owner) : m_owner(owner) {}

protected:
    void run() override {
        exec();
        std::lock_guard lock(m_owner.m_mutex);
        m_owner.m_finished = true;
        m_owner.m_finished_cv.notify_all();
    }

private:
    EventThread& m_owner;
};

EventThread::EventThread()
    : m_thread(std::make_unique<Thread>(*this)),
      m_context(std::make_unique<Context>(*this)) {
    m_context->moveToThread(m_thread.get());
    m_thread->start(QThread::InheritPriority);
}

EventThread::~EventThread() {
    stop();
}

QObject* EventThread::context() const noexcept {
    return m_context.get();
}

QThread* EventThread::thread() const noexcept {
    return m_thread.get();
}

bool EventThread::on_thread() const {
    return QThread::currentThread() == m_thread.get();
}

void EventThread::post(std::function<void()> task) {
    enqueue(std::move(task), false);
}

bool EventThread::enqueue(std::function<void()> task, bool last) {
    // Posted under the lock: once stop() has queued its last task, it deletes the context, and a
    // post still on its way after the unlock would reach a deleted object.
    std::lock_guard lock(m_mutex);
    if (m_stopped) {
        return false;
    }
    m_tasks.push_back(std::move(task));
    m_stopped = last;
    QCoreApplication::postEvent(m_context.get(), new QEvent(task_event));
    return true;
}

void EventThread::drain() {
    while (true) {
        std::function<void()> task;
        {
            std::lock_guard lock(m_mutex);
            if (m_tasks.empty()) {
                return;
            }
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

void EventThread::run(const std::function<void()>& task) {
    if (on_thread()) {
        task();
        return;
    }
    struct Completion {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
        std::exception_ptr failure;
    };
    auto completion = std::make_shared<Completion>();
    const bool queued = enqueue(
        [&task, completion] {
            std::exception_ptr failure;
            try {
                task();
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard lock(completion->mutex);
            completion->failure = failure;
            completion->done = true;
            completion->done_cv.notify_all();
        },
        false);
    if (!queued) {
        return; // stopped: nothing runs any more
    }
    std::unique_lock lock(completion->mutex);
    completion->done_cv.wait(lock, [&] { return completion->done; });
    if (completion->failure) {
        std::rethrow_exception(completion->failure);
    }
}

void EventThread::stop() {
    // The tasks queued so far run first, then the loop ends; later ones are refused.
    if (enqueue([this] { m_thread->quit(); }, true)) {
        std::unique_lock lock(m_mutex);
        m_finished_cv.wait(lock, [this] { return m_finished; });
    }
    m_thread->wait();
    // The context belongs to a thread that has ended: deleting it here touches no event loop.
    m_context.reset();
}

} // namespace quorl
