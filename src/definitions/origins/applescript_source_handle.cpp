/*
 * Keeps one poll thread per player that reads the application's metadata through AppleScript
 * accessors and hands each result to the callback. state() and running() decide under the shared
 * mutex whether the thread should run, then call internal_start or internal_stop. loop() waits for
 * the interval or a distributed notification, asks for automation permission, reads with the lock
 * released, reports, and picks the next wait. The mutex, condition and notification flag live in a
 * shared_ptr'd Shared, so the permission and notification callbacks still find them after the
 * handle is gone. The destructor or join() reaps the thread after it ends.
 */
#include "definitions/origins/applescript_source_handle.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "definitions/origins/applescript/opaque_notification_observer.h"
#include "definitions/origins/applescript/thread_safe_application.h"
#include "util/logging.h"
#include "util/safe_thread.h"

namespace definitions::origins {

namespace {

using applescript::PlaybackState;
using nadrel::applescript::AutomationState;
using nadrel::applescript::ImageType;

// Switches on the raw numeric value of the type. Values 3 and 5 both give JPEG, and any value
// outside 0 to 5 gives none, so the cover image then carries no content type.
std::optional<std::string> content_type_for(ImageType type) {
    switch (static_cast<std::uint32_t>(type)) {
    case 0:
        return "image/tiff";
    case 1:
        return "image/bmp";
    case 2:
        return "image/gif";
    case 3:
    case 5:
        return "image/jpeg";
    case 4:
        return "image/png";
    default:
        return std::nullopt;
    }
}

// An absent type yields no content type rather than a default.
std::optional<std::string> content_type_for(const std::optional<ImageType>& type) {
    return type ? content_type_for(*type) : std::nullopt;
}

} // namespace

// Member order matters: m_bundle_id is initialised before m_application reads it, and m_accessors
// is built from the finished m_application. An empty notification name is stored as none, so
// loop() registers no observer and polls at poll_only_interval.
AppleScriptMediaOrigin::SourceHandle::SourceHandle(
    std::string bundle_id, const applescript::MetadataProperties& properties,
    std::optional<std::string> notification_name,
    std::shared_ptr<const AppleScriptMediaOriginOptions> options, MediaCallback callback)
    : m_bundle_id(std::move(bundle_id)),
      m_application(std::make_shared<applescript::detail::ThreadSafeApplication>(m_bundle_id)),
      m_accessors(applescript::MetadataAccessors::for_application(m_application, properties)),
      m_notification_name(notification_name && !notification_name->empty() ? std::move(notification_name)
                                                                           : std::nullopt),
      m_options(std::move(options)),
      m_callback(std::move(callback)) {}

// Requests the stop under the lock but joins outside it, because the loop must take the same mutex
// to notice the stop and finish. internal_stop does nothing for a thread already Stopping or
// Finished; the join then only waits for or reaps it.
AppleScriptMediaOrigin::SourceHandle::~SourceHandle() {
    {
        std::lock_guard lock(m_shared->mutex);
        internal_stop();
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

// Repeating the current state is a no-op. Switching on while the application is not running starts
// nothing; a later running(true) starts the thread because m_switched_on is already true.
void AppleScriptMediaOrigin::SourceHandle::state(bool on) {
    std::lock_guard lock(m_shared->mutex);
    if (on == m_switched_on) {
        return;
    }
    m_switched_on = on;
    if (!on) {
        internal_stop();
    } else if (m_application->running()) {
        internal_start();
    }
}

bool AppleScriptMediaOrigin::SourceHandle::state() const {
    std::lock_guard lock(m_shared->mutex);
    return m_switched_on;
}

// The application's own running() answer overrides `expected`; a mismatch is only logged. For
// example, expected true but not running leads to a stop, not a start.
void AppleScriptMediaOrigin::SourceHandle::running(bool expected) {
    std::lock_guard lock(m_shared->mutex);
    const bool is_running = m_application->running();
    if (is_running != expected) {
        logging::warning() << "AppleScript: Inconsistent running state for " << m_bundle_id << ": Expected "
                           << (expected ? 1 : 0) << ", is " << (is_running ? 1 : 0);
    }
    if (!is_running) {
        internal_stop();
    } else if (m_switched_on) {
        internal_start();
    }
}

// Leaves m_switched_on untouched, so a later running(true) can start polling again.
void AppleScriptMediaOrigin::SourceHandle::stop() {
    std::lock_guard lock(m_shared->mutex);
    internal_stop();
}

void AppleScriptMediaOrigin::SourceHandle::join() {
    std::unique_lock lock(m_shared->mutex);
    // Idle (neither flag set) or a thread already moved out by another join leaves nothing to wait
    // for.
    if (!(m_stop_requested || m_poll_thread_running) || !m_thread.joinable()) {
        return;
    }
    // Taken out, so that a start meanwhile neither joins it too nor overwrites a joinable thread.
    std::thread thread = std::move(m_thread);
    lock.unlock();
    thread.join();
    lock.lock();
    // A thread started meanwhile keeps its own stop request.
    if (!m_poll_thread_running) {
        m_stop_requested = false;
    }
}

AppleScriptMediaOrigin::SourceHandle::ThreadState AppleScriptMediaOrigin::SourceHandle::thread_state() const {
    std::lock_guard lock(m_shared->mutex);
    return internal_state();
}

AppleScriptMediaOrigin::SourceHandle::ThreadState
AppleScriptMediaOrigin::SourceHandle::internal_state() const {
    // For example, running with a stop requested reads Stopping; not running but with the stop
    // flag still set reads Finished until join() or a start clears it.
    if (m_poll_thread_running) {
        return m_stop_requested ? ThreadState::Stopping : ThreadState::Running;
    }
    return m_stop_requested ? ThreadState::Finished : ThreadState::Idle;
}

// Must be called with the handle's lock held.
void AppleScriptMediaOrigin::SourceHandle::internal_start() {
    switch (internal_state()) {
    case ThreadState::Running:
        return;
    // Clearing the flag lets the loop go on. If the inner loop has already broken out, the loop
    // still reports null once, then sees the cleared flag and continues polling.
    case ThreadState::Stopping:
        // The thread has not ended yet: it carries on.
        m_stop_requested = false;
        return;
    case ThreadState::Idle:
    case ThreadState::Finished:
        break;
    }
    // A thread that ended (and was not joined yet) no longer takes the lock, so it can be joined here.
    if (m_thread.joinable()) {
        m_thread.join();
    }
    // Both flags are set before the thread exists, so the new thread reads Running as soon as it
    // takes the lock. The lambda captures `this`, which is why the destructor joins before members
    // go away.
    m_stop_requested = false;
    m_poll_thread_running = true;
    try {
        m_thread = util::safe_thread("AppleScript " + m_bundle_id, [this] { loop(); });
    } catch (const std::exception& e) {
        // Restores Idle, so the next start tries again.
        m_poll_thread_running = false;
        logging::error() << "AppleScript: Cannot start the poll thread for " << m_bundle_id << ": "
                         << e.what();
    }
}

void AppleScriptMediaOrigin::SourceHandle::internal_stop() {
    // Only a Running thread needs the flag. notify_all wakes the loop whether it waits in the
    // interval or in wait_for_permission.
    if (internal_state() == ThreadState::Running) {
        m_stop_requested = true;
        m_shared->condition.notify_all();
    }
}

// Returns none when the timeout passes or a stop is requested before the answer arrives.
std::optional<AutomationState>
AppleScriptMediaOrigin::SourceHandle::wait_for_permission(std::unique_lock<std::mutex>& lock) {
    // Shared with the callback, which may answer after this wait has given up.
    auto answer = std::make_shared<std::optional<AutomationState>>();
    // Started without the lock: an unscriptable application answers at once, on this thread.
    applescript::detail::with_lock_released(lock, m_shared->mutex, [&] {
        // The callback holds only the Shared block and `answer` by shared_ptr, so a late answer
        // writes into objects that are still alive and is then ignored.
        m_application->automatable([shared = m_shared, answer](AutomationState state) {
            std::lock_guard guard(shared->mutex);
            *answer = state;
            shared->condition.notify_all();
        });
    });
    // Waits with the lock released, so that switching the player off (on the user interface's thread,
    // under the origin's lock) never waits for the answer.
    m_shared->condition.wait_for(lock, std::chrono::milliseconds(m_options->permission_timeout),
                                 [&] { return answer->has_value() || m_stop_requested; });
    if (!answer->has_value() && !m_stop_requested) {
        logging::warning() << "AppleScript: No automation permission answer for " << m_bundle_id << " within "
                           << m_options->permission_timeout << " ms";
    }
    return *answer;
}

// The callback runs without the lock, so it may call back into the handle without deadlocking. An
// exception is logged and swallowed so the poll thread keeps running.
void AppleScriptMediaOrigin::SourceHandle::report(std::unique_lock<std::mutex>& lock, const MediaPtr& media) {
    applescript::detail::with_lock_released(lock, m_shared->mutex, [&] {
        try {
            m_callback(media);
        } catch (const std::exception& e) {
            logging::error() << "AppleScript: Exception in media handler of " << m_bundle_id << ": "
                             << e.what();
        }
    });
}

void AppleScriptMediaOrigin::SourceHandle::loop() {
    using namespace std::chrono;
    std::unique_lock lock(m_shared->mutex);
    // Drops a notification left over from an earlier thread so the first read waits for the
    // interval.
    m_shared->notified = false;

    std::shared_ptr<applescript::detail::OpaqueNotificationObserver> observer;
    // With a working observer the slower poll_extra_interval applies, since notifications trigger
    // reads; otherwise poll_only_interval is the only trigger.
    auto base_interval = milliseconds(m_options->poll_only_interval);
    if (m_notification_name) {
        observer = applescript::detail::register_distributed_notification_observer(
            *m_notification_name, [shared = m_shared] {
                std::lock_guard guard(shared->mutex);
                shared->notified = true;
                shared->condition.notify_one();
            });
        if (observer) {
            base_interval = milliseconds(m_options->poll_extra_interval);
        } else {
            logging::error() << "AppleScript: Failed to register distributed notification observer: "
                             << *m_notification_name;
        }
    }
    auto wait = base_interval;
    // Counts consecutive reads whose title changed during the read.
    int inconsistent_reads = 0;

    for (;;) {
        while (!m_stop_requested) {
            const auto start = steady_clock::now();
            // A notification that came during the previous read skips the wait, so the next read
            // starts at once.
            if (!m_shared->notified) {
                m_shared->condition.wait_until(lock, start + wait,
                                               [&] { return m_stop_requested || m_shared->notified; });
            }
            if (m_stop_requested) {
                break;
            }
            // Cleared before reading, so a notification that arrives during the read causes
            // another read right after.
            m_shared->notified = false;

            const auto permission = wait_for_permission(lock);
            if (m_stop_requested) {
                break;
            }
            // An unanswered request (none) also fails both comparisons, so a permission timeout
            // ends the thread with the stop flag set, which reads as Finished.
            if (permission != AutomationState::ConsentRequired && permission != AutomationState::Permitted) {
                m_stop_requested = true;
                logging::warning() << "AppleScript: Automation is not permitted for " << m_bundle_id
                                   << ", exiting loop thread";
                break;
            }

            MediaPtr media;
            // Reading sends Apple events that may take long, so the lock is released and state()
            // or stop() can proceed meanwhile. inconsistent_reads is touched only by this thread.
            applescript::detail::with_lock_released(lock, m_shared->mutex, [&] {
                // When the title changed during the checked read, a second read without the check
                // is taken as it is.
                auto [first, consistent] = internal_read(m_options->check_consistency);
                if (first && !consistent) {
                    logging::warning()
                        << "AppleScript: Metadata inconsistent for " << m_bundle_id << ", reading again";
                    media = internal_read(false).first;
                    ++inconsistent_reads;
                } else {
                    media = std::move(first);
                    inconsistent_reads = 0;
                }
            });
            // Logs on every consecutive inconsistent read from the second on; three in a row log
            // at counts 2 and 3.
            if (inconsistent_reads >= 2) {
                logging::warning() << "AppleScript: Metadata inconsistent for " << m_bundle_id << " "
                                   << inconsistent_reads << " times in a row";
            }
            // A stop requested during the read discards the result; the null report after the loop
            // takes its place.
            if (m_stop_requested) {
                break;
            }
            report(lock, media);

            // After a full wait, a playing track is read again when it ends, so the next one shows at once.
            if (wait != base_interval) {
                wait = base_interval;
            } else if (media && media->playback.playing && media->playback.duration > 0) {
                const auto left =
                    media->playback.duration - media->playback.current_position(media::now_ms());
                wait = std::min(base_interval, milliseconds(std::max<std::int64_t>(left, 0)));
            } else {
                wait = base_interval;
            }
        }

        // Tells the callback that no media is playing once polling stops.
        report(lock, nullptr);
        wait = base_interval;
        inconsistent_reads = 0;
        // A stop withdrawn meanwhile (the player was switched on again) keeps this thread polling.
        if (!m_stop_requested) {
            continue;
        }
        // Cleared under the lock while the stop flag stays set, so internal_state reads Finished
        // until join() or a start clears it.
        m_poll_thread_running = false;
        break;
    }
    lock.unlock();
    // Released after unlocking, because the observer's callback locks the same mutex.
    observer.reset();
}

std::pair<AppleScriptMediaOrigin::MediaPtr, bool>
AppleScriptMediaOrigin::SourceHandle::internal_read(bool check_consistency) {
    // Title or playback state missing gives {null, false}; since the media is null, the caller
    // takes it as no media and resets the inconsistency count.
    try {
        const auto title = m_accessors.title->get();
        if (!title || title->empty()) {
            return {nullptr, false};
        }
        const auto playback_state = m_accessors.playback_state->get();
        if (!playback_state) {
            return {nullptr, false};
        }
        bool playing = false;
        // Any state other than playing, fast-forwarding, rewinding or paused means no media.
        switch (*playback_state) {
        case PlaybackState::Playing:
        case PlaybackState::FastForwarding:
        case PlaybackState::Rewinding:
            playing = true;
            break;
        case PlaybackState::Paused:
            playing = false;
            break;
        default:
            return {nullptr, false};
        }

        const media::MediaSource source(
            media::MediaPlayer(MediaInterface::MacMediaRemote, m_bundle_id, m_application->name()));
        auto artist = m_accessors.artist->get();
        auto album = m_accessors.album->get();
        auto album_artist = m_accessors.album_artist->get();
        const auto duration = m_accessors.duration->get();
        // A missing duration becomes 0, which later turns off the shorter wait toward a track's
        // end.
        auto media = std::make_shared<Media>(source, MediaMetadata(*title, artist, album, album_artist),
                                             playing, duration ? duration->count() : 0);
        if (const auto position = m_accessors.position->get()) {
            media->playback.set_position(position->count(), media::now_ms());
        }

        // Artwork comes from the first of URL, raw data with its format, or image. Raw data that
        // is present but empty gives no cover and does not fall through to the image accessor.
        const auto artwork_url = m_accessors.artwork_url->get();
        if (artwork_url && !artwork_url->empty()) {
            media->cover_url = MediaCoverUrl(*artwork_url, album);
        } else if (auto data = m_accessors.artwork_data->get()) {
            if (!data->empty()) {
                auto content_type = content_type_for(m_accessors.artwork_format->get());
                media->set_cover_image(
                    std::make_shared<const MediaCoverImage>(std::move(*data), std::move(content_type)));
            }
        } else if (auto image = m_accessors.artwork_image->get(); image && !image->data.empty()) {
            media->set_cover_image(std::make_shared<const MediaCoverImage>(std::move(image->data),
                                                                           content_type_for(image->type)));
        }

        if (auto link = m_accessors.link->get(); link && !link->empty()) {
            media->set_url(std::move(*link));
        }

        bool consistent = true;
        // Only the title is read again; a change in other fields between reads goes unnoticed.
        if (check_consistency) {
            const auto title_again = m_accessors.title->get();
            consistent = title_again && !title_again->empty() && *title_again == *title;
        }
        return {std::move(media), consistent};
    } catch (const std::exception& e) {
        logging::error() << "AppleScript: Failed to read the metadata of " << m_bundle_id << ": " << e.what();
        return {nullptr, true};
    }
}

} // namespace definitions::origins
