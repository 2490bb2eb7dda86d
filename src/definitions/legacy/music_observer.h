#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "definitions/origins/system_media_observer.h"
#include "media/media.h"

namespace media {

// Watches the system's now-playing state for the legacy presence controller: one system media
// observer after another (a failed observation is retried after an interval), each change filtered,
// ordered, and reported as the item to show (playing) or to hide (paused or none), then as the whole
// list.
//
// Threads: main_loop() on a thread of the owner's; the callbacks run on the system observer's queue,
// or on the thread that calls manual_fire(), one delivery at a time and never under the state lock,
// so they may call currently_playing() and the setters. stop() and the setters from any thread; the
// owner must not hold a lock that a callback takes while it calls manual_fire().
// Lock order: m_delivery_mutex (held while callbacks run), then m_mutex (a leaf).
class MusicObserver {
public:
    using MediaPtr = std::shared_ptr<const Media>;
    using MediaList = std::vector<MediaPtr>;
    using MediaCallback = std::function<void(const MediaPtr& media)>;
    using ListCallback = std::function<void(const MediaList& media)>;
    // True when the first item comes before the second.
    using SortPredicate = std::function<bool(const MediaPtr& a, const MediaPtr& b)>;
    // True when the item may be shown.
    using FilterPredicate = std::function<bool(const MediaPtr& media)>;

    explicit MusicObserver(SystemMediaObserverOptions options = {});
    MusicObserver(const MusicObserver&) = delete;
    MusicObserver& operator=(const MusicObserver&) = delete;

    // Observes until stop(); a failed observation is logged ("Observer error: ") and started again
    // after `interval`.
    void main_loop(std::chrono::milliseconds interval);
    // Ends main_loop() and every later one.
    void stop();
    // Handles the last reported list again.
    void manual_fire();
    // The current item when it is playing, else null.
    MediaPtr currently_playing() const;

    void on_media_playing(MediaCallback callback);
    void on_media_paused(MediaCallback callback);
    void on_all_media(ListCallback callback);
    void sort_predicate(SortPredicate predicate);
    void filter_predicate(FilterPredicate predicate);

private:
    // Publishes the observation that is about to start, unless the observer was stopped.
    bool begin_observation(SystemMediaObserver* observer);
    void on_media_changed(const MediaList& list);
    void handle_media(const MediaList& list);

    const SystemMediaObserverOptions m_options;

    std::mutex m_delivery_mutex; // one delivery at a time

    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable m_wake;
    bool m_running = true;
    SystemMediaObserver* m_observer = nullptr; // the observation in progress, owned by main_loop()
    MediaPtr m_current;
    MediaList m_last;
    MediaCallback m_on_media_playing;
    MediaCallback m_on_media_paused;
    ListCallback m_on_all_media;
    SortPredicate m_sort_predicate;
    FilterPredicate m_filter_predicate;
};

} // namespace media
