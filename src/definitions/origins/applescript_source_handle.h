#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "applescript/application.h"
#include "definitions/origins/applescript/metadata_accessors.h"
#include "definitions/origins/applescript/metadata_properties.h"
#include "definitions/origins/applescript_media_origin.h"
#include "media/media.h"

namespace definitions::origins {

namespace applescript::detail {

// Runs `function` with `lock` released and takes it again afterwards, even when the function throws.
// Throws std::runtime_error "Not a lock to the handle mutex" or "The lock must be owned" for a lock of
// another mutex or one that is not held.
template <typename Function>
void with_lock_released(std::unique_lock<std::mutex>& lock, const std::mutex& mutex, Function&& function) {
    if (lock.mutex() != &mutex) {
        throw std::runtime_error("Not a lock to the handle mutex");
    }
    if (!lock.owns_lock()) {
        throw std::runtime_error("The lock must be owned");
    }
    struct Relock {
        std::unique_lock<std::mutex>& lock;
        ~Relock() { lock.lock(); }
    };
    lock.unlock();
    const Relock relock{lock};
    std::forward<Function>(function)();
}

} // namespace applescript::detail

// One registered player of the origin: its application, its accessors and its poll thread, which runs
// while the player is switched on and its application runs. The origin calls it under the origin's lock;
// each operation takes the handle's lock.
class AppleScriptMediaOrigin::SourceHandle {
public:
    using MediaCallback = std::function<void(MediaPtr)>;

    static constexpr bool default_state = false;

    // The poll thread's state, from `poll_thread_running` and `stop_requested`.
    enum class ThreadState {
        Idle = 0,     // no thread
        Running = 1,  // polling
        Stopping = 2, // asked to stop, not ended yet
        Finished = 3, // ended, not joined yet
    };

    // Starts no thread. The callback receives every read (null: no media) on the poll thread, with no
    // lock held.
    SourceHandle(std::string bundle_id, const applescript::MetadataProperties& properties,
                 std::optional<std::string> notification_name,
                 std::shared_ptr<const AppleScriptMediaOriginOptions> options, MediaCallback callback);
    // Stops the poll thread and waits for it.
    ~SourceHandle();

    SourceHandle(const SourceHandle&) = delete;
    SourceHandle& operator=(const SourceHandle&) = delete;

    const std::string& bundle_id() const { return m_bundle_id; }
    const std::shared_ptr<nadrel::applescript::ApplicationInterface>& application() const {
        return m_application;
    }

    // Switching on starts polling when the application runs; switching off asks the thread to stop.
    void state(bool on);
    bool state() const;
    // After a workspace launch (true) or termination (false): the application's own answer decides.
    void running(bool expected);
    void stop();
    // Waits, without the handle's lock, for a thread that was asked to stop or ended by itself.
    void join();
    ThreadState thread_state() const;

    // One read of the player's metadata: the media (null: no media) and whether the title was the same
    // at the end of the read (always true without the check). Sends Apple events; no lock held.
    std::pair<MediaPtr, bool> internal_read(bool check_consistency);

private:
    // What the notification and permission callbacks share with the poll thread; they may run after
    // the thread, or the handle, has gone.
    struct Shared {
        std::mutex mutex;
        std::condition_variable condition;
        bool notified = false;
    };

    // The caller holds the handle's lock.
    ThreadState internal_state() const;
    void internal_start();
    void internal_stop();
    void loop();
    std::optional<nadrel::applescript::AutomationState>
    wait_for_permission(std::unique_lock<std::mutex>& lock);
    void report(std::unique_lock<std::mutex>& lock, const MediaPtr& media);

    const std::string m_bundle_id;
    const std::shared_ptr<nadrel::applescript::ApplicationInterface> m_application;
    applescript::MetadataAccessors m_accessors;
    const std::optional<std::string> m_notification_name;
    const std::shared_ptr<const AppleScriptMediaOriginOptions> m_options;
    const MediaCallback m_callback;

    // Guards the three flags below and `notified`.
    const std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    bool m_switched_on = default_state;
    bool m_poll_thread_running = false;
    bool m_stop_requested = false;
    std::thread m_thread;
};

} // namespace definitions::origins
