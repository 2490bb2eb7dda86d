// The stand-in of the system's now-playing framework: a shared library that the program loads by path
// at run time. It links nothing of the program: queues, values and notification centres are used
// through their header-defined and virtual operations, and the centres arrive through the loader's
// attach call.

#include <atomic>
#include <mutex>
#include <utility>

#include "platform/bundle_host.h"
#include "platform/mediaremote.h"

// extern "C" keeps the exported names unmangled so that dlsym finds them by their plain names;
// default visibility exports them from the library.
#define CORVALA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using platform::DispatchQueue;
using platform::Notification;
using platform::mediaremote::NowPlayingState;
namespace names = platform::mediaremote::names;

class Framework final : public platform::mediaremote::Control {
public:
    // Only the default centre is kept; with a null host the centre stays unset, and post then
    // answers false.
    void attach(const platform::BundleHost* host) {
        std::lock_guard lock(m_mutex);
        if (host != nullptr) {
            m_default_center = host->default_center;
        }
    }

    void register_for_notifications(const DispatchQueue& queue) {
        std::lock_guard lock(m_mutex);
        ++m_registrations;
        // Each registration replaces the queue, so notifications go to the queue of the most
        // recent one.
        m_queue = queue;
    }

    void unregister_for_notifications() {
        DispatchQueue released;
        {
            std::lock_guard lock(m_mutex);
            // Unregistering more often than registering is ignored rather than taking the count
            // below zero.
            if (m_registrations == 0) {
                return;
            }
            if (--m_registrations == 0) {
                // The queue is given up only when the count reaches zero; released is declared
                // before the lock, so it is destroyed after the lock has gone.
                released = std::exchange(m_queue, DispatchQueue());
            }
        }
        // `released` may be the queue's last handle; letting go of it waits for the queue's work, which
        // must not happen under the lock.
    }

    // Runs `answer` on `queue` after the completion delay; the answer reads the state when it runs.
    template <typename Answer>
    void complete(const DispatchQueue& queue, Answer answer) {
        // A null queue drops the completion without running it.
        if (!queue) {
            return;
        }
        std::chrono::milliseconds delay;
        {
            std::lock_guard lock(m_mutex);
            delay = m_delay;
        }
        if (delay > std::chrono::milliseconds::zero()) {
            // With a 200 ms delay the answer is scheduled 200 ms later; with none it goes straight
            // into the queue, in call order with other answers.
            queue.after(delay, std::move(answer));
        } else {
            queue.async(std::move(answer));
        }
    }

    void set_state(NowPlayingState state) override {
        std::lock_guard lock(m_mutex);
        m_state = std::move(state);
    }

    NowPlayingState state() const override {
        std::lock_guard lock(m_mutex);
        return m_state;
    }

    bool post_info_did_change() override {
        platform::Dictionary info;
        // state() takes the lock and returns a copy, so the dictionary is built without holding
        // the mutex.
        info.set(std::string(names::pid_user_info_key), state().process_identifier);
        return post(Notification{std::string(names::info_did_change_notification), std::move(info)});
    }

    bool post_is_playing_did_change() override {
        const auto current = state();
        platform::Dictionary info;
        info.set(std::string(names::pid_user_info_key), current.process_identifier);
        info.set(std::string(names::is_playing_user_info_key), current.playing);
        return post(Notification{std::string(names::is_playing_did_change_notification), std::move(info)});
    }

    bool post(Notification notification) override {
        DispatchQueue queue;
        platform::NotificationCenter* center = nullptr;
        {
            std::lock_guard lock(m_mutex);
            if (m_registrations == 0 || m_default_center == nullptr) {
                return false;
            }
            // Copies are taken under the lock; the post itself is queued after the lock is
            // released, so the centre is called on the registered queue's thread.
            queue = m_queue;
            center = m_default_center;
        }
        queue.async([center, notification = std::move(notification)]() mutable {
            center->post(std::move(notification));
        });
        // True means the notification was queued, not that it was delivered.
        return true;
    }

    void update(NowPlayingState state) override {
        set_state(std::move(state));
        post_info_did_change();
        // Both posts go to the same serial queue, so observers see the information notification
        // first.
        post_is_playing_did_change();
    }

    int registration_count() const override {
        std::lock_guard lock(m_mutex);
        return m_registrations;
    }

    void set_completion_delay(std::chrono::milliseconds delay) override {
        std::lock_guard lock(m_mutex);
        m_delay = delay;
    }

    void reset() override {
        std::lock_guard lock(m_mutex);
        m_state = NowPlayingState{};
        m_delay = std::chrono::milliseconds::zero();
    }

private:
    mutable std::mutex m_mutex;
    platform::NotificationCenter* m_default_center = nullptr;
    NowPlayingState m_state;
    std::chrono::milliseconds m_delay{0};
    int m_registrations = 0;
    DispatchQueue m_queue;
};

// Never destroyed: completions and posts may still be queued when the process ends.
Framework& framework() {
    static auto* instance = new Framework;
    return *instance;
}

} // namespace

CORVALA_EXPORT void corvala_bundle_attach(const platform::BundleHost* host) {
    // The loader calls this once per opened library handle, passing the process's centres.
    framework().attach(host);
}

CORVALA_EXPORT platform::mediaremote::Control* corvala_mediaremote_control() {
    return &framework();
}

CORVALA_EXPORT void MRMediaRemoteRegisterForNowPlayingNotifications(const DispatchQueue& queue) {
    framework().register_for_notifications(queue);
}

CORVALA_EXPORT void MRMediaRemoteUnregisterForNowPlayingNotifications() {
    framework().unregister_for_notifications();
}

CORVALA_EXPORT void
MRMediaRemoteGetNowPlayingApplicationPID(const DispatchQueue& queue,
                                         platform::mediaremote::ProcessIdentifierCompletion completion) {
    // An empty completion is ignored and nothing is queued.
    if (!completion) {
        return;
    }
    framework().complete(
        queue, [completion = std::move(completion)] { completion(framework().state().process_identifier); });
}

#ifndef CORVALA_MEDIAREMOTE_STANDIN_INCOMPLETE
// Left out when the library is built as the incomplete variant, so dlsym then finds no such name.
CORVALA_EXPORT void
MRMediaRemoteGetNowPlayingApplicationIsPlaying(const DispatchQueue& queue,
                                               platform::mediaremote::IsPlayingCompletion completion) {
    if (!completion) {
        return;
    }
    framework().complete(queue,
                         [completion = std::move(completion)] { completion(framework().state().playing); });
}
#endif

CORVALA_EXPORT void MRMediaRemoteGetNowPlayingInfo(const DispatchQueue& queue,
                                                   platform::mediaremote::InfoCompletion completion) {
    if (!completion) {
        return;
    }
    framework().complete(queue, [completion = std::move(completion)] {
        // state() returns a copy, so the optional can be moved into the shared dictionary; an
        // absent one gives null.
        auto info = framework().state().info;
        completion(info ? std::make_shared<const platform::Dictionary>(std::move(*info)) : nullptr);
    });
}
