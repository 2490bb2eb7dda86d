#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "definitions/origins/mediaremote/adapter_reader.h"
#include "pipeline/media_origin.h"

namespace definitions::origins::applescript::detail {
class OpaqueNotificationObserver;
}

namespace definitions::origins::mediaremote {

// When an adapter that something else ended with a signal (killed, crashed) is started again.
struct AdapterRestartOptions {
    // Doubled for every such end in a row, up to the longest delay.
    std::chrono::nanoseconds first_delay = std::chrono::seconds(1);
    std::chrono::nanoseconds max_delay = std::chrono::seconds(60);
    // A run that lasted this long was not one of a row of failures: the delay starts afresh.
    std::chrono::nanoseconds steady_run = std::chrono::seconds(60);
};

// The media origin of the now-playing adapter: while active, its loop thread runs the adapter again and
// again; every state the adapter reports becomes a media list of that one record, and every application
// seen (and not terminated since) is reported as a source. When the application reported last
// terminates, or a run of the adapter ends, an empty media list is reported: what the adapter said no
// longer holds. An adapter that ends with status 0 is started again at once, one that a signal ended
// after a delay; one that fails with another status stops the origin for good (the adapter cannot work
// here).
class MediaRemoteAdapterOrigin final : public pipeline::PipelineMediaOrigin {
public:
    // Throws std::runtime_error "Failed to create adapter reader instance" when the adapter's files are
    // missing from the program's bundle.
    explicit MediaRemoteAdapterOrigin(detail::AdapterReaderOptions options = {},
                                      AdapterRestartOptions restart = {});
    // Destroys and joins when the owner has not.
    ~MediaRemoteAdapterOrigin() override;
    MediaRemoteAdapterOrigin(const MediaRemoteAdapterOrigin&) = delete;
    MediaRemoteAdapterOrigin& operator=(const MediaRemoteAdapterOrigin&) = delete;

    void on_media(MediaCallback callback) override;
    void on_source(SourceCallback callback) override;
    // Switching off stops the adapter (or ends the wait for its restart) and waits for the loop thread.
    // An origin stopped by an adapter failure (or destroyed) is never switched on again.
    void active(bool active) override;
    void destroy() override;
    void join() override;

    void register_terminate_notifications();
    void unregister_terminate_notifications();

    // The reader's callback: reports the sources and the data's media. Any thread.
    void handle_data(const detail::AdapterData& data);
    // Forgets the application, and reports no media when it was the one reported last. Any thread.
    void application_terminated(const std::string& bundle_identifier);

private:
    // Terminations reach the origin through this, so that a delivery under way when the origin goes
    // finds nobody instead of a dead origin. Lock order: the target's mutex, then the origin's.
    struct TerminationTarget {
        std::mutex mutex;
        MediaRemoteAdapterOrigin* origin = nullptr;
    };

    void loop(std::uint64_t generation);
    // The rest expect the mutex held.
    void join_loop_thread(std::unique_lock<std::mutex>& lock);
    void notify_sources();
    void notify_media(const detail::AdapterData& data);
    void notify_no_media();

    std::shared_ptr<applescript::detail::OpaqueNotificationObserver> m_termination_observer;
    const std::shared_ptr<TerminationTarget> m_termination_target = std::make_shared<TerminationTarget>();

    const AdapterRestartOptions m_restart;

    // Lock order: this mutex, then the reader's (active() and destroy() cancel the reader under it).
    std::mutex m_mutex;
    std::condition_variable m_joined;
    // Wakes the loop thread from the wait before a restart when it is stopped.
    std::condition_variable m_stopped;
    MediaCallback m_media;
    SourceCallback m_sources;
    bool m_active = false;
    // Set by destroy() and by an adapter failure: the origin is never switched on again.
    bool m_destroyed = false;
    // Set by destroy() only: nothing is reported any more. An origin stopped by an adapter failure
    // still reports that the application of its last media has quit.
    bool m_destroy_called = false;
    std::shared_ptr<detail::AdapterReader> m_reader;
    std::unordered_map<std::string, std::string> m_application_names;
    std::optional<std::string> m_current_application;
    // Each switch makes the running loop thread's generation old, which ends it after its adapter run.
    std::uint64_t m_generation = 0;
    // Set while one caller joins the loop thread (with the mutex released); others wait for it.
    bool m_joining = false;
    std::thread m_thread;
};

} // namespace definitions::origins::mediaremote
