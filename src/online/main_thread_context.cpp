#include "online/main_thread_context.h"

#include <QMetaObject>
#include <QObject>

namespace online {

namespace {

// Held while work is handed to Qt's queue and taken again before the queued call reads what it
// carries: Qt's own locks order the two, but race detectors do not see them (Qt is not built for
// them), and would take every capture for a race.
std::mutex handover_mutex;

} // namespace

std::shared_ptr<MainThreadContext> MainThreadContext::create() {
    std::shared_ptr<MainThreadContext> context(new MainThreadContext());
    context->m_receiver = new QObject();
    return context;
}

MainThreadContext::~MainThreadContext() {
    // The last holder may be a detached thread: the receiver must go on its own thread.
    if (m_receiver != nullptr) {
        m_receiver->deleteLater();
    }
}

void MainThreadContext::post(std::function<void()> work) {
    std::scoped_lock lock(m_mutex, handover_mutex);
    if (m_receiver == nullptr) {
        return;
    }
    // The receiver outlives this call (close() deletes it under the same lock), and Qt drops the
    // events still queued for it once it is deleted.
    QMetaObject::invokeMethod(
        m_receiver,
        [self = shared_from_this(), work = std::move(work)] {
            {
                std::lock_guard handover(handover_mutex); // see handover_mutex
            }
            if (self->is_open()) {
                work();
            }
        },
        Qt::QueuedConnection);
}

void MainThreadContext::close() {
    {
        std::lock_guard lock(m_mutex);
        delete m_receiver;
        m_receiver = nullptr;
    }
    m_closed.notify_all();
}

bool MainThreadContext::is_open() const {
    std::lock_guard lock(m_mutex);
    return m_receiver != nullptr;
}

bool MainThreadContext::wait_closed_for(std::chrono::milliseconds duration) const {
    std::unique_lock lock(m_mutex);
    return !m_closed.wait_for(lock, duration, [this] { return m_receiver == nullptr; });
}

} // namespace online
