/*
 * Runs the system now-playing observer on one worker thread for the whole life of the origin. On
 * each pass the worker creates a fresh observer, waits until the origin is active and has a media
 * handler, then blocks in observe() with m_mutex released. on_media, active and destroy change the
 * shared fields under m_mutex and wake the worker through m_changed. Switching off or destroying
 * cancels the running observation, which sends the worker back to the top of its loop. A failed
 * creation or observation waits error_delay before the next try.
 */
#include "definitions/origins/system_media_origin.h"

#include <exception>
#include <utility>

#include "util/logging.h"
#include "util/safe_thread.h"

namespace media {

SystemMediaOrigin::SystemMediaOrigin(SystemMediaOriginOptions options) : m_options(std::move(options)) {
    // The worker reaches the members through this; it starts in the body, when all of them are
    // already initialized.
    m_thread = util::safe_thread("SystemMediaOrigin", [this] { observer_loop(); });
}

SystemMediaOrigin::~SystemMediaOrigin() {
    // The owner destroys and joins first; a thread left running would end the process here.
    destroy();
    join();
}

void SystemMediaOrigin::on_media(MediaCallback callback) {
    std::lock_guard lock(m_mutex);
    m_media = std::move(callback);
    m_changed.notify_all();
}

void SystemMediaOrigin::on_source(SourceCallback) {}

void SystemMediaOrigin::active(bool active) {
    std::lock_guard lock(m_mutex);
    if (active == m_active) {
        return;
    }
    m_active = active;
    if (active) {
        m_changed.notify_all();
    } else if (m_observing) {
        // m_observing is only true while m_observer is set and owned by the worker, so cancel()
        // reaches a live observer. observe() then returns, and the worker starts again with a new
        // observer, which waits for reactivation.
        m_observer->cancel();
    }
}

void SystemMediaOrigin::destroy() {
    std::lock_guard lock(m_mutex);
    if (m_destroyed) {
        return;
    }
    m_destroyed = true;
    m_changed.notify_all();
    if (m_observing) {
        m_observer->cancel();
    }
}

void SystemMediaOrigin::join() {
    std::lock_guard lock(m_join_mutex);
    // Joining from the worker itself would throw, so a call made on that thread is skipped.
    // m_join_mutex keeps two joins from racing on the same thread object.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
        m_thread.join();
    }
}

void SystemMediaOrigin::observer_loop() {
    std::unique_lock lock(m_mutex);
    while (!m_destroyed) {
        // Every pass needs a new observer, since one observer makes only one observation.
        m_observer.reset();
        try {
            m_observer = std::make_unique<SystemMediaObserver>(m_options.observer);
        } catch (const std::exception& e) {
            // Without the framework there is nothing to observe; it may yet appear, so try again later.
            logging::error() << "Failed to create the system media observer: " << e.what();
            // The wait ends early when destroy() notifies, so shutting down does not sit out the
            // delay.
            m_changed.wait_for(lock, m_options.error_delay, [this] { return m_destroyed; });
            continue;
        }

        // The predicate is checked again after every wake-up, so a notify sent before this wait
        // began is not lost.
        m_changed.wait(lock, [this] { return m_destroyed || (m_active && m_media); });
        if (m_destroyed) {
            break;
        }
        // The handler is copied into the lambda, so a later on_media cannot change the handler of
        // the observation that is already running.
        m_observer->on_change(
            [handler = m_media](const std::vector<std::shared_ptr<const Media>>& media) { handler(media); });
        m_observing = true;
        // The pointer is used outside the lock; only this thread resets m_observer, so the pointer
        // stays valid until observe() returns.
        auto* observer = m_observer.get();
        lock.unlock();

        bool failed = false;
        try {
            logging::info() << "Observing system media";
            observer->observe();
            logging::info() << "System media observation stopped";
        } catch (const std::exception& e) {
            logging::error() << "Failed to observe system media: " << e.what();
            failed = true;
        } catch (...) {
            logging::error() << "Failed to observe system media: Unknown error";
            failed = true;
        }

        lock.lock();
        m_observing = false;
        if (failed) {
            // Only a failure pauses; a cancelled observation goes straight back to waiting for a
            // handler and activation.
            m_changed.wait_for(lock, m_options.error_delay, [this] { return m_destroyed; });
        }
    }
    m_observer.reset();
}

} // namespace media
