#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "definitions/origins/system_media_observer.h"
#include "pipeline/media_origin.h"

namespace media {

struct SystemMediaOriginOptions {
    SystemMediaObserverOptions observer;
    // The pause after a failed observation, before the next one.
    std::chrono::nanoseconds error_delay = std::chrono::seconds(1);
};

// The media origin of the system now-playing observer: while it is active and has a media handler,
// its worker thread runs one observation after another, each with a new observer, and the observer's
// lists go to the media handler from the observer's queue. It reports no sources.
class SystemMediaOrigin final : public pipeline::PipelineMediaOrigin {
public:
    static constexpr std::chrono::seconds observer_error_delay{1};

    // Starts the worker thread, which waits for a handler and activation.
    explicit SystemMediaOrigin(SystemMediaOriginOptions options = {});
    ~SystemMediaOrigin() override;
    SystemMediaOrigin(const SystemMediaOrigin&) = delete;
    SystemMediaOrigin& operator=(const SystemMediaOrigin&) = delete;

    // A handler set while an observation runs takes effect with the next one.
    void on_media(MediaCallback callback) override;
    void on_source(SourceCallback callback) override;
    // Switching off ends the running observation; the next one starts with an empty list.
    void active(bool active) override;
    void destroy() override;
    void join() override;

private:
    void observer_loop();

    const SystemMediaOriginOptions m_options;
    // Guards everything below but the thread. The worker holds it except while it observes; the
    // pipeline's calls take it briefly and never wait for the worker.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    MediaCallback m_media;
    bool m_active = false;
    bool m_destroyed = false;
    std::unique_ptr<SystemMediaObserver> m_observer;
    // Whether the worker has handed m_observer its handler and is inside (or entering) observe().
    bool m_observing = false;
    std::mutex m_join_mutex;
    std::thread m_thread;
};

} // namespace media
