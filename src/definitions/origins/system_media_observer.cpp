/*
 * Watches the system now-playing state through the MediaRemote framework and publishes every known
 * media record, one per bundle identifier, to the handler set by on_change. observe() blocks its
 * thread in that thread's run loop until cancel() stops it. It first requests an initial snapshot,
 * then builds a fresh snapshot for each info notification and edits the stored records for each
 * playing-state or termination notification. The record map, the publication handler and the delay
 * state are touched only from the observer's dispatch queue, and a Registration undoes all setup
 * when observe() returns. Storing or comparing one record pauses every other playing record, and a
 * new title by the same artist is published only after publication_delay.
 */
#include "definitions/origins/system_media_observer.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "definitions/origins/media_remote.h"
#include "media/media_comparator.h"
#include "platform/dispatch_queue.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "platform/workspace.h"
#include "util/exception.h"
#include "util/logging.h"

namespace media {

namespace {

// Artwork beyond this is not taken: no player sends such pictures, and a copy would cost that much
// memory again.
constexpr std::size_t max_artwork_bytes = 128 * 1024 * 1024;

// A real that cannot be represented becomes 0, a huge one the nearest limit.
std::int64_t truncate_to_integer(double value) {
    // NaN gives 0. Values outside the int64 range are clamped, because casting such a double to an
    // integer is undefined. Examples: 1e19 gives INT64_MAX, and -3.7 gives -3 (truncation toward
    // zero).
    if (std::isnan(value)) {
        return 0;
    }
    // As a double this literal rounds to 2^63, so the test catches exactly the values that the
    // cast cannot hold.
    if (value >= 9223372036854775807.0) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value <= -9223372036854775807.0) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(value);
}

// Seconds as the framework gives them, in single precision, to whole milliseconds.
std::optional<std::int64_t> seconds_to_ms(const platform::Dictionary& info, std::string_view key) {
    const auto seconds = info.real(key);
    if (!seconds) {
        return std::nullopt;
    }
    // The product is formed in float. Examples: 2.5 s gives 2500 ms, and 0.0015 s gives about 1.5,
    // truncated to 1 ms.
    const float ms = static_cast<float>(*seconds) * 1000.0F;
    return truncate_to_integer(static_cast<double>(ms));
}

MediaSource source_of(const std::string& bundle_identifier, const std::optional<std::string>& name) {
    return MediaSource(MediaPlayer(MediaInterface::MacMediaRemote, bundle_identifier, name));
}

// The running application of a process, when it has a bundle identifier.
std::optional<platform::RunningApplication> application_with_bundle(std::int32_t process_identifier) {
    auto application = platform::Workspace::shared().running_application(process_identifier);
    // A process without a bundle identifier is dropped, because records are keyed by that
    // identifier.
    if (!application || !application->bundle_identifier) {
        return std::nullopt;
    }
    return application;
}

// The state before anything was known, the "previous" media of an application's first report.
const Media& default_previous_media() {
    // Built once, on first use, and shared by every first report of an application.
    static const Media media(MediaSource(MediaPlayer(MediaInterface::MacMediaRemote, "")), MediaMetadata(""),
                             false, 0);
    return media;
}

bool same_artists(const Media& a, const Media& b) {
    return a.metadata.artist == b.metadata.artist;
}

} // namespace

// Owned through shared_ptr, so that queued blocks and notification callbacks can hold weak
// references and do nothing once the Impl is gone.
class SystemMediaObserver::Impl : public std::enable_shared_from_this<SystemMediaObserver::Impl> {
public:
    // One gathered snapshot; each part is set by its own completion.
    struct LiveData {
        // Each field stays empty until its completion fills it, and update_with_live ignores a
        // snapshot that lacks any of them.
        std::optional<MediaSource> source;
        std::optional<bool> playing;
        std::optional<std::shared_ptr<const platform::Dictionary>> info;
    };

    explicit Impl(SystemMediaObserverOptions options)
        : m_remote(MediaRemote::create()),
          m_center(platform::NotificationCenter::default_center()),
          m_publication_delay(options.publication_delay) {
        // A null MediaRemote aborts construction with an exception before the queue is created.
        if (m_remote == nullptr) {
            throw util::exception("Failed to initialize MediaRemote Framework");
        }
        m_queue = platform::DispatchQueue::create("mediaremote.mediaobserver");
    }

    void on_change(ChangeHandler handler) {
        std::lock_guard lock(m_mutex);
        // The handler can only be replaced before observe() begins. m_dirty stays set after that,
        // except on the missing-handler error.
        if (m_dirty.load()) {
            throw util::exception("Observer is in a dirty state");
        }
        m_handler = std::move(handler);
    }

    void cancel() {
        std::lock_guard lock(m_mutex);
        // The flag is set even before observe() starts, so a later observe() returns without
        // running.
        m_cancelled = true;
        // One stop per observation, for the run this observer owns: a second one would outlive the run
        // and end the thread's next run, which belongs to somebody else.
        if (m_run_loop != nullptr && !m_stop_sent) {
            m_stop_sent = true;
            m_run_loop->stop();
        }
    }

    void observe() {
        // The exchange makes observe() single-use: a second call, concurrent or later, throws.
        // Only the missing-handler error below clears the flag, so that a retry is possible.
        if (m_dirty.exchange(true)) {
            throw util::exception("Observer is in a dirty state");
        }
        ChangeHandler handler;
        std::shared_ptr<platform::RunLoop> run_loop;
        {
            std::lock_guard lock(m_mutex);
            if (!m_handler) {
                m_dirty = false;
                throw util::exception("No event handler has been registered");
            }
            if (m_run_loop != nullptr) {
                throw util::exception("Observer has already been started from another thread");
            }
            if (m_cancelled) {
                // A cancelled observer returns here with m_dirty still set, so it cannot be
                // observed again.
                return;
            }
            handler = m_handler;
            // The calling thread's run loop is stored so that cancel() from another thread can
            // stop it.
            m_run_loop = platform::RunLoop::current();
            run_loop = m_run_loop;
        }

        // Declared before any registration, so its destructor runs however observe() leaves, and
        // tears down whatever was set up by then.
        Registration registration(*this);
        const std::weak_ptr<Impl> weak = weak_from_this();
        // m_publish_to and m_observing belong to the queue, so they are set from a block on it
        // rather than from this thread.
        m_queue.async([weak, handler = std::move(handler)]() mutable {
            if (auto self = weak.lock()) {
                self->m_publish_to = std::move(handler);
                self->m_observing = true;
            }
        });

        fetch_initial_state();

        // Playing-state and termination notices hop onto the queue, because they edit m_media.
        // Info notices are handled where they are delivered.
        registration.playing_token = m_center.add_observer(
            std::string(kMRMediaRemoteNowPlayingApplicationIsPlayingDidChangeNotification),
            [weak](const platform::Notification& notification) {
                if (auto self = weak.lock()) {
                    self->m_queue.async([weak, notification] {
                        if (auto locked = weak.lock()) {
                            locked->playing_state_changed(notification);
                        }
                    });
                }
            });
        registration.info_token =
            m_center.add_observer(std::string(kMRMediaRemoteNowPlayingInfoDidChangeNotification),
                                  [weak](const platform::Notification& notification) {
                                      if (auto self = weak.lock()) {
                                          self->info_changed(notification);
                                      }
                                  });
        registration.termination_token = platform::Workspace::shared().notification_center().add_observer(
            std::string(platform::workspace_did_terminate_application_notification),
            [weak](const platform::Notification& notification) {
                if (auto self = weak.lock()) {
                    self->m_queue.async([weak, notification] {
                        if (auto locked = weak.lock()) {
                            locked->application_terminated(notification);
                        }
                    });
                }
            });
        m_remote->registerForNowPlayingNotifications()(m_queue);
        // Marked only after the framework call, so that the destructor unregisters only what was
        // registered.
        registration.registered = true;

        // Blocks for up to 1e10 seconds, ending when cancel() stops the run loop; returning
        // destroys the Registration.
        run_loop->run_for(std::chrono::duration<double>(1e10));
    }

private:
    // Undoes what an observation set up, however it ends; afterwards nothing is published any more.
    struct Registration {
        explicit Registration(Impl& owner) : impl(owner) {}
        ~Registration() {
            {
                std::lock_guard lock(impl.m_mutex);
                // Once cleared, a later cancel() finds no run loop to stop.
                impl.m_run_loop.reset();
            }
            if (registered) {
                impl.m_remote->unregisterForNowPlayingNotifications()();
            }
            impl.m_center.remove_observer(playing_token);
            impl.m_center.remove_observer(info_token);
            platform::Workspace::shared().notification_center().remove_observer(termination_token);
            // Work already queued runs first; whatever comes later finds the observation over.
            impl.m_queue.sync([this] {
                impl.m_observing = false;
                impl.m_publish_to = nullptr;
            });
        }
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

        Impl& impl;
        bool registered = false;
        platform::ObserverToken playing_token;
        platform::ObserverToken info_token;
        platform::ObserverToken termination_token;
    };

    // The three parts of one snapshot, each from its completion on the queue; the information comes
    // last and turns the snapshot into a record.
    void fetch_initial_state() {
        const std::weak_ptr<Impl> weak = weak_from_this();
        auto snapshot = std::make_shared<LiveData>();
        // The three completions share one snapshot. The info completion acts on whatever the other
        // two have filled by then, and a snapshot that lacks the source or the playing state is
        // dropped.
        m_remote->getNowPlayingApplicationPID()(m_queue, [snapshot](std::int32_t process_identifier) {
            if (auto application = application_with_bundle(process_identifier)) {
                snapshot->source = source_of(*application->bundle_identifier, application->localized_name);
            }
        });
        m_remote->getNowPlayingApplicationIsPlaying()(
            m_queue, [snapshot](bool playing) { snapshot->playing = playing; });
        m_remote->getNowPlayingInfo()(m_queue,
                                      [weak, snapshot](std::shared_ptr<const platform::Dictionary> info) {
                                          snapshot->info = std::move(info);
                                          if (auto self = weak.lock()) {
                                              self->update_with_live(*snapshot);
                                          }
                                          *snapshot = LiveData{};
                                      });
    }

    // Runs where the centre delivers; touches nothing but its own snapshot before the completions,
    // which run on the queue.
    void info_changed(const platform::Notification& notification) {
        auto snapshot = std::make_shared<LiveData>();
        // The source comes from the notification's process identifier. If that names no bundled
        // application, the snapshot has no source and is dropped.
        app_for_notification(notification, [&](const platform::RunningApplication& application) {
            snapshot->source = source_of(*application.bundle_identifier, application.localized_name);
        });
        const std::weak_ptr<Impl> weak = weak_from_this();
        m_remote->getNowPlayingApplicationIsPlaying()(
            m_queue, [snapshot](bool playing) { snapshot->playing = playing; });
        m_remote->getNowPlayingInfo()(m_queue,
                                      [weak, snapshot](std::shared_ptr<const platform::Dictionary> info) {
                                          snapshot->info = std::move(info);
                                          if (auto self = weak.lock()) {
                                              self->update_with_live(*snapshot);
                                          }
                                      });
    }

    template <typename Block>
    static void app_for_notification(const platform::Notification& notification, Block block) {
        if (!notification.user_info) {
            return;
        }
        const auto process_identifier =
            notification.user_info->integer(kMRMediaRemoteNowPlayingApplicationPIDUserInfoKey);
        // The identifier arrives as a wider integer, and values outside the int32 range are
        // ignored rather than wrapped.
        if (!process_identifier || *process_identifier < std::numeric_limits<std::int32_t>::min() ||
            *process_identifier > std::numeric_limits<std::int32_t>::max()) {
            return;
        }
        if (auto application = application_with_bundle(static_cast<std::int32_t>(*process_identifier))) {
            block(*application);
        }
    }

    // On the queue.
    void playing_state_changed(const platform::Notification& notification) {
        if (!m_observing || !notification.user_info) {
            return;
        }
        const auto playing =
            notification.user_info->integer(kMRMediaRemoteNowPlayingApplicationIsPlayingUserInfoKey);
        // A missing playing flag ignores the notice; any non-zero integer counts as playing.
        if (!playing) {
            return;
        }
        app_for_notification(notification, [&](const platform::RunningApplication& application) {
            const auto entry = m_media.find(*application.bundle_identifier);
            // Other playing records are paused even when this application is untracked.
            pause_other_media(entry == m_media.end() ? nullptr : &entry->first);
            if (entry == m_media.end()) {
                logging::warning() << "MediaRemote: playing state changed for untracked media";
                return;
            }
            const auto previous = entry->second;
            // When the state already matches, the stored record is passed as both current and
            // previous. With no delay pending, notify publishes it at once, because the title and
            // artist are equal.
            if ((*playing != 0) == previous->playback.playing) {
                notify(*previous, *previous);
                return;
            }
            // Records are shared and const, so a change copies the record, stamps a new creation
            // time and replaces the map entry.
            auto changed = std::make_shared<Media>(*previous);
            changed->created_at = media::now_ms();
            changed->playback.set_playing(*playing != 0);
            entry->second = changed;
            notify(*changed, *previous);
        });
    }

    // On the queue.
    void application_terminated(const platform::Notification& notification) {
        if (!m_observing || !notification.user_info) {
            return;
        }
        const auto* bundle_identifier =
            notification.user_info->text(platform::application_bundle_identifier_key);
        // A publication goes out only when a record was actually removed, and the list then lacks
        // that application.
        if (bundle_identifier != nullptr && m_media.erase(*bundle_identifier) > 0) {
            publish();
        }
    }

    // On the queue. Whether the snapshot led to a stored change.
    bool update_with_live(const LiveData& live) {
        if (!m_observing || !live.source || !live.playing || !live.info) {
            return false;
        }
        const auto& info = *live.info;
        // The stored pointer may be null; a null dictionary, or one without a title, drops the
        // snapshot.
        const auto* title = info ? info->text(kMRMediaRemoteNowPlayingInfoTitle) : nullptr;
        if (title == nullptr) {
            return false;
        }
        const auto* artist = info->text(kMRMediaRemoteNowPlayingInfoArtist);
        const auto* album = info->text(kMRMediaRemoteNowPlayingInfoAlbum);

        auto duration = seconds_to_ms(*info, kMRMediaRemoteNowPlayingInfoDuration).value_or(0);
        // Durations under one second are stored as 0. Example: 0.8 s gives 800 ms, which becomes
        // 0.
        if (duration < 1000) {
            duration = 0;
        }
        const auto now = media::now_ms();
        const auto elapsed = seconds_to_ms(*info, kMRMediaRemoteNowPlayingInfoElapsedTime).value_or(0);
        auto timestamp = now;
        bool timestamp_void = false;
        // A timestamp at or before the epoch is not used. The position keeps the stamp "now", and
        // timestamp_void makes changed() disregard the position. A missing or non-date value just
        // keeps "now".
        if (const auto* value = info->find(kMRMediaRemoteNowPlayingInfoTimestamp)) {
            if (const auto date = value->date()) {
                const auto ms = truncate_to_integer(date->seconds_since_1970 * 1000.0);
                if (ms > 0) {
                    timestamp = ms;
                } else {
                    timestamp_void = true;
                }
            }
        }

        auto record = std::make_shared<Media>(
            *live.source,
            MediaMetadata(*title, artist != nullptr ? std::optional<std::string>(*artist) : std::nullopt,
                          album != nullptr ? std::optional<std::string>(*album) : std::nullopt),
            *live.playing, duration);
        // A missing elapsed time gives position 0.
        record->playback.set_position(elapsed, timestamp);

        const auto* mime_type = info->text(kMRMediaRemoteNowPlayingInfoArtworkMIMEType);
        const auto* artwork_value = info->find(kMRMediaRemoteNowPlayingInfoArtworkData);
        const auto* artwork = artwork_value != nullptr ? artwork_value->bytes() : nullptr;
        // A cover needs a MIME type and between 1 byte and 128 MiB of data; otherwise the record
        // has none.
        if (mime_type != nullptr && artwork != nullptr && !artwork->empty() &&
            artwork->size() <= max_artwork_bytes) {
            record->set_cover_image(std::make_shared<const MediaCoverImage>(*artwork, *mime_type));
        }

        const auto& key = record->player().identifier.id;
        const auto entry = m_media.find(key);
        // Every other playing record is paused before this one is stored or compared, whether or
        // not the new one plays.
        pause_other_media(entry == m_media.end() ? nullptr : &entry->first);
        if (entry == m_media.end()) {
            m_media.emplace(key, record);
            // The first report of an application is stored and notified against the shared default
            // record.
            notify(*record, default_previous_media());
            return true;
        }
        const auto previous = entry->second;
        // An unchanged snapshot leaves the stored record, including its creation time, in place.
        if (!changed(*previous, *record, timestamp_void)) {
            return false;
        }
        entry->second = record;
        notify(*record, *previous);
        return true;
    }

    // On the queue. Freezes every playing record but the one under `key` (none: every one) at its
    // current position; the frozen records go out with the next publication.
    void pause_other_media(const std::string* key) {
        for (auto& [other_key, record] : m_media) {
            if ((key != nullptr && other_key == *key) || !record->playback.playing) {
                continue;
            }
            auto paused = std::make_shared<Media>(*record);
            paused->playback.set_playing(false);
            record = std::move(paused);
        }
    }

    // Whether `next` differs from the stored `previous` enough to be published.
    static bool changed(const Media& previous, const Media& next, bool timestamp_void) {
        if (!(previous.player().identifier == next.player().identifier)) {
            return true;
        }
        if (!same_media_metadata(previous.metadata, next.metadata)) {
            return true;
        }
        if (previous.playback.playing != next.playback.playing) {
            return true;
        }
        const auto now = media::now_ms();
        // Positions agree when any of three holds: the old record was playing and both positions,
        // projected to now, differ by under 100 ms; the timestamp was void; or same_media_playback
        // accepts them with 1000 passed as its tolerance. Example: projected 12000 and 12050
        // differ by 50, so they agree.
        const bool positions_agree =
            (previous.playback.playing &&
             std::abs(next.playback.current_position(now) - previous.playback.current_position(now)) < 100) ||
            timestamp_void || same_media_playback(previous.playback, next.playback, 1000);
        if (!positions_agree) {
            return true;
        }
        const auto& a = previous.cover_image;
        const auto& b = next.cover_image;
        // The same pointer, or two nulls, means no cover change. Otherwise the pictures are
        // compared by value, and a cover gained or lost counts as a change.
        if (a == b) {
            return false;
        }
        return a == nullptr || b == nullptr || !(*a == *b);
    }

    // On the queue. Publishes now, or a little later when only the title changed (see the options).
    void notify(const Media& current, const Media& previous) {
        const auto publish_now = [this] {
            // m_published tells the delayed block that the list already went out after it was
            // scheduled, so the block does not publish again.
            publish();
            m_published = true;
        };
        if (!m_delay_pending) {
            // With no delay pending, a different artist or an unchanged title publishes at once.
            // Only a new title by the same artist is held back. Example: "A" by X then "B" by X
            // waits, while "B" by Y goes out at once.
            if (!same_artists(current, previous) || current.metadata.title == previous.metadata.title) {
                publish_now();
                return;
            }
            m_delay_pending = true;
            m_published = false;
            // This copy is kept only for comparison; the delayed block publishes the whole map as
            // it stands by then.
            m_delayed_media = std::make_shared<const Media>(current);
            m_queue.after(m_publication_delay, [weak = weak_from_this()] {
                if (auto self = weak.lock()) {
                    if (!self->m_published) {
                        self->publish();
                    }
                    self->m_delay_pending = false;
                }
            });
            return;
        }
        // While a delay is pending, a title other than the held one publishes at once. The same
        // title with a different artist also publishes at once. The same title and artist again
        // waits for the delayed block.
        if (m_delayed_media == nullptr || current.metadata.title != m_delayed_media->metadata.title) {
            publish_now();
            return;
        }
        if (same_artists(current, *m_delayed_media)) {
            return;
        }
        publish_now();
    }

    // On the queue.
    void publish() {
        if (!m_observing || !m_publish_to) {
            return;
        }
        // m_publication is reused as a buffer and emptied after the call, so it holds no records
        // between publications.
        m_publication.clear();
        m_publication.reserve(m_media.size());
        for (const auto& [key, record] : m_media) {
            m_publication.push_back(record);
        }
        // The handler runs on the queue and receives every stored record in the map's iteration
        // order, which is unspecified.
        m_publish_to(m_publication);
        m_publication.clear();
    }

    const std::shared_ptr<MediaRemote> m_remote;
    platform::NotificationCenter& m_center;
    const std::chrono::nanoseconds m_publication_delay;
    platform::DispatchQueue m_queue;

    // Guards the handler set with on_change, the run loop of a running observation and the cancel state.
    std::mutex m_mutex;
    ChangeHandler m_handler;
    std::shared_ptr<platform::RunLoop> m_run_loop;
    bool m_cancelled = false;
    bool m_stop_sent = false;
    // Atomic because observe() tests and sets it before taking m_mutex.
    std::atomic<bool> m_dirty{false};

    // Only on the queue.
    bool m_observing = false;
    ChangeHandler m_publish_to;
    // Keyed by bundle identifier; a changed record replaces its entry rather than being altered in
    // place.
    std::unordered_map<std::string, std::shared_ptr<const Media>> m_media;
    std::vector<std::shared_ptr<const Media>> m_publication;
    // Together these track one pending delayed publication. The flags are reset only by the
    // delayed block or by publishing at once.
    bool m_delay_pending = false;
    bool m_published = false;
    std::shared_ptr<const Media> m_delayed_media;
};

SystemMediaObserver::SystemMediaObserver(SystemMediaObserverOptions options)
    : m_impl(std::make_shared<Impl>(options)) {}

SystemMediaObserver::~SystemMediaObserver() {
    // Destroying the wrapper stops the run loop of an observation under way, or makes a later
    // observe() return at once.
    m_impl->cancel();
}

void SystemMediaObserver::on_change(ChangeHandler handler) {
    m_impl->on_change(std::move(handler));
}

void SystemMediaObserver::observe() {
    m_impl->observe();
}

void SystemMediaObserver::cancel() {
    m_impl->cancel();
}

void SystemMediaObserver::check_frequency(std::chrono::milliseconds) {}

} // namespace media
