/*
 * Runs the system media observation over and over and turns each reported list into the item to
 * show. main_loop() creates a fresh SystemMediaObserver each round, publishes it through
 * begin_observation() so that stop() can cancel it, and observes until it ends or throws. It then
 * clears and destroys that observer and waits `interval`, or until stop(). Each change is stored
 * in m_last and passed to handle_media(). manual_fire() passes the stored list the same way.
 * handle_media() filters, orders and reports under m_delivery_mutex, taking m_mutex only for short
 * copies.
 */
#include "definitions/legacy/music_observer.h"

#include <algorithm>
#include <exception>

#include "util/logging.h"

namespace media {

MusicObserver::MusicObserver(SystemMediaObserverOptions options) : m_options(options) {}

void MusicObserver::main_loop(std::chrono::milliseconds interval) {
    while (true) {
        std::unique_ptr<SystemMediaObserver> observer;
        try {
            observer = std::make_unique<SystemMediaObserver>(m_options);
            observer->on_change([this](const MediaList& list) { on_media_changed(list); });
            // False when stop() has already run; observe() is then skipped and the wait below
            // returns at once.
            if (begin_observation(observer.get())) {
                observer->observe();
            }
        } catch (const std::exception& e) {
            logging::error() << "Observer error: " << e.what();
        }
        {
            std::lock_guard lock(m_mutex);
            // Cleared before the reset below so that stop() never cancels an observer that is
            // being destroyed.
            m_observer = nullptr;
        }
        // Destroyed without the lock: its queue may be delivering a change, which takes it.
        observer.reset();
        std::unique_lock lock(m_mutex);
        // The predicate also covers a stop() that came before this wait, whose notify would
        // otherwise be missed.
        m_wake.wait_for(lock, interval, [this] { return !m_running; });
        if (!m_running) {
            return;
        }
    }
}

bool MusicObserver::begin_observation(SystemMediaObserver* observer) {
    std::lock_guard lock(m_mutex);
    // A stop() before this point is seen here; one after it cancels the observer.
    m_observer = m_running ? observer : nullptr;
    return m_running;
}

void MusicObserver::stop() {
    std::lock_guard lock(m_mutex);
    m_running = false;
    m_wake.notify_all();
    if (m_observer != nullptr) {
        // Ends the running observe(), so main_loop() reaches its wait and returns.
        m_observer->cancel();
    }
}

void MusicObserver::manual_fire() {
    MediaList last;
    {
        std::lock_guard lock(m_mutex);
        // Copied so that handle_media() runs without m_mutex held.
        last = m_last;
    }
    handle_media(last);
}

MusicObserver::MediaPtr MusicObserver::currently_playing() const {
    std::lock_guard lock(m_mutex);
    // m_current is the first shown item, which may be paused; it is reported only while it plays.
    return m_current && m_current->playback.playing ? m_current : nullptr;
}

void MusicObserver::on_media_playing(MediaCallback callback) {
    std::lock_guard lock(m_mutex);
    m_on_media_playing = std::move(callback);
}

void MusicObserver::on_media_paused(MediaCallback callback) {
    std::lock_guard lock(m_mutex);
    m_on_media_paused = std::move(callback);
}

void MusicObserver::on_all_media(ListCallback callback) {
    std::lock_guard lock(m_mutex);
    m_on_all_media = std::move(callback);
}

void MusicObserver::sort_predicate(SortPredicate predicate) {
    std::lock_guard lock(m_mutex);
    m_sort_predicate = std::move(predicate);
}

void MusicObserver::filter_predicate(FilterPredicate predicate) {
    std::lock_guard lock(m_mutex);
    m_filter_predicate = std::move(predicate);
}

void MusicObserver::on_media_changed(const MediaList& list) {
    {
        std::lock_guard lock(m_mutex);
        m_last = list;
    }
    handle_media(list);
}

void MusicObserver::handle_media(const MediaList& list) {
    // Held for the whole call, so a queue delivery and a manual_fire() never interleave their
    // callbacks.
    std::lock_guard delivery(m_delivery_mutex);
    MediaCallback on_playing;
    MediaCallback on_paused;
    ListCallback on_all;
    SortPredicate sort;
    FilterPredicate filter;
    {
        // A snapshot, so callbacks may call the setters without deadlocking on m_mutex.
        std::lock_guard lock(m_mutex);
        on_playing = m_on_media_playing;
        on_paused = m_on_media_paused;
        on_all = m_on_all_media;
        sort = m_sort_predicate;
        filter = m_filter_predicate;
    }

    MediaList shown;
    for (const auto& media : list) {
        // Null entries are dropped, and with no filter every other item is kept.
        if (media && (!filter || filter(media))) {
            shown.push_back(media);
        }
    }
    if (sort) {
        std::stable_sort(shown.begin(), shown.end(), sort);
    }
    // Playing items move ahead and keep their sorted order: sorted [A paused, B playing, C
    // playing] becomes [B, C, A].
    std::stable_partition(shown.begin(), shown.end(),
                          [](const MediaPtr& media) { return media->playback.playing; });

    const MediaPtr first = shown.empty() ? nullptr : shown.front();
    {
        std::lock_guard lock(m_mutex);
        m_current = first;
    }
    // When nothing plays, on_paused receives the first paused item, or null if nothing was shown.
    if (first && first->playback.playing) {
        if (on_playing) {
            on_playing(first);
        }
    } else if (on_paused) {
        on_paused(first);
    }
    if (on_all) {
        // Receives the list as reported, unfiltered, unsorted and with any null entries.
        on_all(list);
    }
}

} // namespace media
