#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/dispatch_queue.h"
#include "platform/value.h"

namespace platform {

struct Notification {
    std::string name;
    // The sender's details; absent when it sent none.
    std::optional<Dictionary> user_info;
};

// Identifies one observer of one centre. Removing a token that is unknown, empty or already removed
// does nothing.
struct ObserverToken {
    std::uint64_t id = 0;

    explicit operator bool() const { return id != 0; }
    friend bool operator==(const ObserverToken&, const ObserverToken&) = default;
};

// A notification centre: observers register for a name and receive every notification of that name.
//
// Delivery: an observer added with a queue is called on that queue; one added without a queue is called
// on the thread that delivers, which for the default and workspace centres is the posting thread, inside
// `post`, and for the distributed centre is the centre's own delivery thread (notifications from other
// processes arrive there), so the distributed centre's `post` returns before delivery. Observers are
// called in the order they were added.
//
// Removal never waits for a delivery in flight, so it may be called while holding a lock that an
// observer takes, and from inside the observer itself. Once `remove_observer` has returned, the observer
// is not called again, with one exception: a delivery that had already begun on another thread (it had
// passed its check that the observer is still registered) runs to its end. Callers whose observer uses
// state that dies with them must therefore share that state with the observer (a shared pointer it
// captures), not merely reference it.
//
// The abstract operations are virtual so that code loaded at run time can post to the program's
// centres without linking the platform library.
class NotificationCenter {
public:
    using Observer = std::function<void(const Notification&)>;

    virtual ~NotificationCenter() = default;

    // The process's default centre.
    static NotificationCenter& default_center();
    // Notifications between processes; in this stand-in, those that tests post as other programs.
    static NotificationCenter& distributed_center();

    // Registers `observer` for `name` (every notification when the name is empty). Any thread. Throws
    // std::invalid_argument for an empty observer.
    ObserverToken add_observer(std::string name, Observer observer) {
        return add_observer_on(std::move(name), DispatchQueue(), std::move(observer));
    }
    ObserverToken add_observer(std::string name, DispatchQueue queue, Observer observer) {
        return add_observer_on(std::move(name), std::move(queue), std::move(observer));
    }

    virtual void remove_observer(ObserverToken token) = 0;

    void post(std::string name, std::optional<Dictionary> user_info = std::nullopt) {
        post_notification(Notification{std::move(name), std::move(user_info)});
    }
    void post(Notification notification) { post_notification(std::move(notification)); }

protected:
    virtual ObserverToken add_observer_on(std::string name, DispatchQueue queue, Observer observer) = 0;
    virtual void post_notification(Notification notification) = 0;
};

// A centre of this process; tests may make their own instead of using the shared ones.
class LocalNotificationCenter final : public NotificationCenter {
public:
    enum class Delivery {
        // Observers without a queue run on the posting thread, before `post` returns.
        OnPostingThread,
        // Observers without a queue run on the centre's own serial delivery queue.
        OnOwnQueue,
    };

    explicit LocalNotificationCenter(Delivery delivery = Delivery::OnPostingThread);
    // Drops the deliveries of the centre's own queue that have not begun, and waits for one in progress
    // (unless called from it).
    ~LocalNotificationCenter() override;
    LocalNotificationCenter(const LocalNotificationCenter&) = delete;
    LocalNotificationCenter& operator=(const LocalNotificationCenter&) = delete;

    void remove_observer(ObserverToken token) override;

    // Observers currently registered.
    std::size_t observer_count() const;

protected:
    ObserverToken add_observer_on(std::string name, DispatchQueue queue, Observer observer) override;
    void post_notification(Notification notification) override;

private:
    struct State;
    std::shared_ptr<State> m_state;
    // After the state, so that it goes first: letting go of it waits for the delivery in progress.
    DispatchQueue m_delivery_queue;
};

} // namespace platform
