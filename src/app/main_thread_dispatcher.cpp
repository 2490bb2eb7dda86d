#include "app/main_thread_dispatcher.h"

#include <mutex>

#include <QMetaObject>

namespace app {

namespace {

// Held while a call is handed to Qt's queue and taken again before the call reads what it carries:
// Qt's own locks order the two, but race detectors do not see them (Qt is not built for them).
std::mutex handover_mutex;

} // namespace

void MainThreadDispatcher::post(std::function<void()> work) {
    std::scoped_lock lock(m_mutex, handover_mutex);
    if (m_context == nullptr) {
        return;
    }
    // The context's thread runs the call; it looks at the dispatcher again, so that work posted
    // before close() but not run by then is dropped.
    QMetaObject::invokeMethod(
        m_context,
        [self = shared_from_this(), work = std::move(work)] {
            {
                // After the hand-over, for race detectors: see handover_mutex.
                std::lock_guard handover(handover_mutex);
            }
            if (self->is_open()) {
                work();
            }
        },
        Qt::QueuedConnection);
}

void MainThreadDispatcher::close() {
    std::lock_guard lock(m_mutex);
    m_context = nullptr;
}

bool MainThreadDispatcher::is_open() const {
    std::lock_guard lock(m_mutex);
    return m_context != nullptr;
}

} // namespace app
