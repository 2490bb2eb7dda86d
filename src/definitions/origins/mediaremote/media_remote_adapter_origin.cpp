/*
 * Runs the now-playing adapter on a loop thread and turns each state it reports into a one-record
 * media list, plus a source list of every application seen and not terminated since. active()
 * starts and stops the loop by bumping a generation counter and cancelling the reader under
 * m_mutex. After each run, the loop rereads that state and either reruns at once, waits out a
 * doubling delay after a signal, or stops for good on any other non-zero status. Reader callbacks
 * and workspace termination notices take m_mutex before they touch the name map or the callbacks.
 * Termination notices pass through a shared target that the destructor clears, so a late delivery
 * does nothing.
 */
#include "definitions/origins/mediaremote/media_remote_adapter_origin.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "definitions/origins/applescript/opaque_notification_observer.h"
#include "media/media.h"
#include "platform/workspace.h"
#include "util/logging.h"
#include "util/safe_thread.h"

namespace definitions::origins::mediaremote {

namespace {

// Artwork beyond this is not taken, as on the framework's path.
constexpr std::size_t max_artwork_bytes = 128 * 1024 * 1024;

// Wall-clock microseconds since the epoch. notify_media uses it as the position timestamp when the
// adapter sends none, and divides it by 1000 just like the adapter's own timestamp.
std::int64_t now_micros() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Every player this origin reports carries the MacMediaRemote interface; only the bundle
// identifier and the display name vary.
media::MediaPlayer player_of(const std::string& bundle_identifier, std::optional<std::string> name) {
    return media::MediaPlayer(MediaInterface::MacMediaRemote, bundle_identifier, std::move(name));
}

} // namespace

MediaRemoteAdapterOrigin::MediaRemoteAdapterOrigin(detail::AdapterReaderOptions options,
                                                   AdapterRestartOptions restart)
    : m_restart(restart) {
    m_reader = detail::create_adapter_reader([this](const detail::AdapterData& data) { handle_data(data); },
                                             std::move(options));
    if (m_reader == nullptr) {
        throw std::runtime_error("Failed to create adapter reader instance");
    }
    // The target points here before the observer is registered, so a termination delivered right
    // after registration already reaches this origin.
    m_termination_target->origin = this;
    register_terminate_notifications();
}

MediaRemoteAdapterOrigin::~MediaRemoteAdapterOrigin() {
    // The order matters. destroy() cancels the reader and marks the origin so that no further run
    // or restart begins. join() then waits for the loop thread, and the observer is dropped before
    // the target is cleared.
    destroy();
    join();
    unregister_terminate_notifications();
    // Waits for a termination delivery under way.
    std::lock_guard lock(m_termination_target->mutex);
    m_termination_target->origin = nullptr;
}

void MediaRemoteAdapterOrigin::register_terminate_notifications() {
    // A second call while an observer exists does nothing.
    if (m_termination_observer != nullptr) {
        return;
    }
    m_termination_observer = register_bundle_identifier_observer(
        platform::Workspace::shared().notification_center(),
        std::string(platform::workspace_did_terminate_application_notification),
        [target = m_termination_target](const std::string& bundle_identifier) {
            // The callback holds the shared target, not the origin, so it stays valid after the
            // origin is gone. A null origin drops the delivery, and application_terminated then
            // takes m_mutex under this lock.
            std::lock_guard lock(target->mutex);
            if (target->origin != nullptr) {
                target->origin->application_terminated(bundle_identifier);
            }
        });
}

void MediaRemoteAdapterOrigin::unregister_terminate_notifications() {
    // Releasing the observer unregisters it. The target keeps pointing at the origin until the
    // destructor clears it.
    m_termination_observer.reset();
}

void MediaRemoteAdapterOrigin::on_media(MediaCallback callback) {
    std::lock_guard lock(m_mutex);
    m_media = std::move(callback);
}

void MediaRemoteAdapterOrigin::on_source(SourceCallback callback) {
    std::lock_guard lock(m_mutex);
    m_sources = std::move(callback);
}

void MediaRemoteAdapterOrigin::active(bool active) {
    std::unique_lock lock(m_mutex);
    // A destroyed origin, including one stopped by an adapter failure, ignores every switch.
    // Repeating the current value is also ignored, so the generation is not bumped needlessly.
    if (m_destroyed || active == m_active) {
        return;
    }
    m_active = active;
    // The new generation makes the running loop thread's one stale, and the notification wakes
    // that thread if it is waiting out a restart delay.
    ++m_generation;
    m_stopped.notify_all();
    if (!active) {
        // Cancelling ends the current adapter run. The loop then finds stopped_here() true and
        // exits, and the join waits for it with the mutex released.
        m_reader->cancel();
        join_loop_thread(lock);
        return;
    }
    // A loop thread that is still being stopped goes first.
    join_loop_thread(lock);
    // The mutex was released during the join, so another caller may meanwhile have switched off,
    // destroyed the origin or started a thread. Example: with on (generation 1), off (2), on (3),
    // the last call joins the first thread if needed, then starts one with generation 3.
    if (!m_active || m_destroyed || m_thread.joinable()) {
        return;
    }
    m_thread =
        util::safe_thread("MediaRemoteAdapter", [this, generation = m_generation] { loop(generation); });
}

void MediaRemoteAdapterOrigin::destroy() {
    std::lock_guard lock(m_mutex);
    // Cancelling under m_mutex pairs with the loop taking its cancel ticket under the same mutex,
    // so a stop cannot slip between ticket and execute. The thread is not joined here; join() does
    // that.
    m_reader->cancel();
    m_destroyed = true;
    m_destroy_called = true;
    m_stopped.notify_all();
}

void MediaRemoteAdapterOrigin::join() {
    std::unique_lock lock(m_mutex);
    join_loop_thread(lock);
}

void MediaRemoteAdapterOrigin::join_loop_thread(std::unique_lock<std::mutex>& lock) {
    // Only one caller joins at a time. The others wait until m_joining clears, then find the
    // thread already moved out and return. A call from the loop thread itself returns at once,
    // because joining itself would deadlock.
    m_joined.wait(lock, [this] { return !m_joining; });
    if (!m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id()) {
        return;
    }
    // The thread is moved out before unlocking, so that no other caller tries to join the same
    // thread.
    auto thread = std::move(m_thread);
    m_joining = true;
    lock.unlock();
    thread.join();
    lock.lock();
    m_joining = false;
    m_joined.notify_all();
}

void MediaRemoteAdapterOrigin::loop(std::uint64_t generation) {
    std::unique_lock lock(m_mutex);
    const auto stopped_here = [&] { return !m_active || m_destroyed || generation != m_generation; };
    // Each loop thread starts with first_delay and doubles it for every signalled end in a row.
    auto restart_delay = m_restart.first_delay;
    while (!stopped_here()) {
        // Taken under the mutex that active() and destroy() cancel under: a stop that comes from now on
        // ends this run, even before the adapter has started.
        const auto ticket = m_reader->cancel_ticket();
        // This copy of the shared reader keeps it alive while the mutex is released for the run.
        const auto reader = m_reader;
        logging::info() << "MediaRemoteAdapter: Executing the adapter";
        lock.unlock();
        const auto started = std::chrono::steady_clock::now();
        // If execute throws, this default (status -1, not signalled) remains and is treated below
        // as an irrecoverable failure.
        detail::AdapterExit exit{-1, false};
        try {
            exit = reader->execute(ticket);
        } catch (const std::exception& e) {
            logging::error() << "MediaRemoteAdapter: Failed to run the adapter: " << e.what();
        }
        const auto lasted = std::chrono::steady_clock::now() - started;
        lock.lock();
        if (stopped_here()) {
            // Stopped by this origin: a normal end, whatever status the signalled adapter reports.
            break;
        }
        // Whatever the adapter last said is no longer followed; the next run reports afresh.
        notify_no_media();
        if (exit.signalled) {
            // With the defaults (1 s first, 60 s max, 60 s steady), signals after short runs wait
            // 1, 2, 4, 8, 16, 32 and then 60 s each. A run of 60 s or more resets the wait to 1 s
            // before it is taken.
            if (lasted >= m_restart.steady_run) {
                restart_delay = m_restart.first_delay;
            }
            const auto* const name = ::sigabbrev_np(exit.status);
            logging::warning() << "MediaRemoteAdapter: The adapter was ended by signal " << exit.status
                               << " (" << (name != nullptr ? "SIG" + std::string(name) : "unknown")
                               << "), starting it again in "
                               << std::chrono::duration_cast<std::chrono::milliseconds>(restart_delay).count()
                               << " ms";
            // With the predicate, wait_for returns true when a stop arrives during the delay,
            // which ends the loop without a restart.
            if (m_stopped.wait_for(lock, restart_delay, stopped_here)) {
                break;
            }
            restart_delay = std::min(2 * restart_delay, m_restart.max_delay);
            continue;
        }
        // Status 0 falls through to the next iteration and starts the adapter again immediately.
        if (exit.status != 0) {
            logging::error()
                << "MediaRemoteAdapter: The adapter encountered an irrecoverable error, stopping";
            // With both flags set, handle_data and active() ignore everything from now on.
            // m_destroy_called stays false.
            m_active = false;
            m_destroyed = true;
            break;
        }
    }
}

void MediaRemoteAdapterOrigin::handle_data(const detail::AdapterData& data) {
    std::lock_guard lock(m_mutex);
    // What a stopping adapter still writes is not reported any more.
    if (m_destroyed || !m_active) {
        return;
    }
    if (!m_media) {
        logging::warning() << "MediaRemoteAdapter: Cannot notify media without a media handler";
        return;
    }
    // The display name is looked up once per bundle identifier and then cached. When no name is
    // found, the identifier itself is used as the name.
    if (!m_application_names.contains(data.bundle_identifier)) {
        m_application_names.emplace(
            data.bundle_identifier,
            detail::get_bundle_name(data.bundle_identifier).value_or(data.bundle_identifier));
    }
    // Sources are reported on every data message, not only when a new application is added.
    notify_sources();
    notify_media(data);
}

void MediaRemoteAdapterOrigin::application_terminated(const std::string& bundle_identifier) {
    std::lock_guard lock(m_mutex);
    if (m_destroy_called) {
        return;
    }
    // Erasing first removes the application from the next source list. If it owns the media
    // reported last, an empty media list goes out before the sources.
    m_application_names.erase(bundle_identifier);
    if (m_current_application == bundle_identifier) {
        notify_no_media();
    }
    notify_sources();
}

void MediaRemoteAdapterOrigin::notify_sources() {
    if (!m_sources) {
        return;
    }
    std::vector<std::shared_ptr<const media::MediaSource>> sources;
    sources.reserve(m_application_names.size());
    for (const auto& [bundle_identifier, name] : m_application_names) {
        sources.push_back(std::make_shared<const media::MediaSource>(player_of(bundle_identifier, name)));
    }
    m_sources(std::move(sources));
}

void MediaRemoteAdapterOrigin::notify_media(const detail::AdapterData& data) {
    // A state with a missing or empty title reports nothing and leaves m_current_application
    // unchanged.
    if (!data.title || data.title->empty()) {
        return;
    }
    const media::MediaSource source(
        player_of(data.bundle_identifier, detail::get_bundle_name(data.bundle_identifier)));
    auto record = std::make_shared<Media>(source, MediaMetadata(*data.title, data.artist, data.album),
                                          data.playing, data.duration.value_or(0) / 1000);
    if (data.elapsed_time) {
        record->playback.set_position(*data.elapsed_time / 1000,
                                      data.timestamp.value_or(now_micros()) / 1000);
    }
    // Empty artwork, or artwork above 128 MiB, is skipped, and the record still goes out without a
    // cover.
    if (data.artwork_data && !data.artwork_data->empty() && data.artwork_data->size() <= max_artwork_bytes) {
        record->set_cover_image(
            std::make_shared<const MediaCoverImage>(*data.artwork_data, data.artwork_mime_type));
    }
    m_media({std::move(record)});
    // This is recorded after the callback, so that application_terminated can tell whether the
    // quitting application owns the media reported last.
    m_current_application = data.bundle_identifier;
}

void MediaRemoteAdapterOrigin::notify_no_media() {
    if (m_media) {
        // An empty list reports that there is no media. m_current_application is cleared even when
        // no media handler is set.
        m_media({});
    }
    m_current_application.reset();
}

} // namespace definitions::origins::mediaremote
