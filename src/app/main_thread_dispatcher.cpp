#include "app/main_thread_dispatcher.h"

#include <QMetaObject>

namespace app {

void MainThreadDispatcher::post(std::function<void()> work) {
    std::lock_guard lock(m_mutex);
    if (m_context == nullptr) {
        return;
    }
    // The context's thread runs the call; it looks at the dispatcher again, so that work posted
    // before close() but not run by then is dropped.
    QMetaObject::invokeMethod(
        m_context,
        [self = shared_from_this(), work = std::move(work)] {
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
