#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "media/media.h"

namespace media {

struct SystemMediaObserverOptions {
    // How long a new title by the same artists is held back before it is published: players announce a
    // new track in several steps, and the first ones often still carry the old details.
    std::chrono::nanoseconds publication_delay = std::chrono::milliseconds(1500);
};

// Follows the system-wide now-playing state through the now-playing framework and keeps one Media per
// application (by bundle identifier). After every accepted change it hands the complete list to the
// change handler, always on its own serial queue ("mediaremote.mediaobserver"), one call at a time.
//
// One observer makes one observation: `observe()` blocks its thread until `cancel()`; a new
// observation needs a new observer.
class SystemMediaObserver {
public:
    using ChangeHandler = std::function<void(const std::vector<std::shared_ptr<const Media>>& media)>;

    // Throws util::exception "Failed to initialize MediaRemote Framework" when the framework cannot be
    // loaded or lacks one of the functions the observer calls.
    explicit SystemMediaObserver(SystemMediaObserverOptions options = {});
    // Cancels a running observation; the owner must let `observe()` return before destroying.
    ~SystemMediaObserver();
    SystemMediaObserver(const SystemMediaObserver&) = delete;
    SystemMediaObserver& operator=(const SystemMediaObserver&) = delete;

    // Throws util::exception "Observer is in a dirty state" once `observe()` has started.
    void on_change(ChangeHandler handler);

    // Runs the observation on the calling thread until `cancel()`; the handler is not called once this
    // has returned. Throws util::exception "Observer is in a dirty state" for a second call, "No event
    // handler has been registered" without a handler (a later call may then still run) and "Observer has
    // already been started from another thread".
    void observe();

    // Ends the observation: a running one, or one that is starting or yet to start. Any thread.
    void cancel();

    // Does nothing: the observer follows the framework's notifications, it does not poll.
    void check_frequency(std::chrono::milliseconds frequency);

    class Impl;

private:
    // The only owner: queued work and notification observers hold it weakly, so none of them runs on
    // an observer that is gone.
    std::shared_ptr<Impl> m_impl;
};

} // namespace media
