/*
 * Keeps observers of named notifications in a mutex-guarded list inside a shared State and calls
 * the matching ones when something is posted. Posting wraps the notification in a shared pointer.
 * It then either delivers at once on the posting thread or queues a delivery on the centre's own
 * queue, which holds the state only weakly. A delivery copies the matching entries under the lock
 * and calls them after releasing it, each on its own queue when it has one. A per-entry removed
 * flag and a centre-wide closed flag are checked before each call, so observers removed meanwhile,
 * or those of a destroyed centre, are skipped.
 */
#include "platform/notification_center.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace platform {

namespace {

// Tokens are unique across centres, so a token handed to the wrong centre removes nothing.
std::atomic<std::uint64_t> next_token_id{1};

// One registration. It is shared so that a delivery that has already copied it out of the list
// keeps it alive after removal.
struct Entry {
    std::uint64_t id = 0;
    std::string name;
    DispatchQueue queue;
    NotificationCenter::Observer observer;
    // Set by remove_observer and read without the lock by call, so an entry already copied into a
    // delivery is skipped once it has been removed.
    std::atomic<bool> removed{false};
};

void call(const Entry& entry, const Notification& notification) {
    if (!entry.removed.load(std::memory_order_acquire)) {
        entry.observer(notification);
    }
}

} // namespace

struct LocalNotificationCenter::State {
    Delivery delivery = Delivery::OnPostingThread;
    std::atomic<bool> closed{false};
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Entry>> entries;

    void deliver(const std::shared_ptr<const Notification>& notification) const {
        if (closed.load(std::memory_order_acquire)) {
            return;
        }
        std::vector<std::shared_ptr<Entry>> matching;
        {
            std::lock_guard lock(mutex);
            for (const auto& entry : entries) {
                // An empty name matches everything. Example: with observers for "" and "a" added
                // in that order, posting "a" calls both in that order, while posting "b" calls
                // only the first.
                if (entry->name.empty() || entry->name == notification->name) {
                    matching.push_back(entry);
                }
            }
        }
        // Called without the lock, so observers may add, remove and post freely.
        for (const auto& entry : matching) {
            // Checked before each call, so destroying the centre partway through a delivery stops
            // the observers not yet reached.
            if (closed.load(std::memory_order_acquire)) {
                return;
            }
            if (entry->queue) {
                // The lambda holds both shared pointers, so the entry and the notification live
                // until the queue runs it, even if the observer is removed first.
                entry->queue.async([entry, notification] { call(*entry, *notification); });
            } else {
                call(*entry, *notification);
            }
        }
    }
};

LocalNotificationCenter::LocalNotificationCenter(Delivery delivery) : m_state(std::make_shared<State>()) {
    m_state->delivery = delivery;
    if (delivery == Delivery::OnOwnQueue) {
        m_delivery_queue = DispatchQueue::create("notification-center-delivery");
    }
}

// Only sets the flag. A queued delivery then either fails to lock its weak pointer or finds this
// flag set, and calls no one.
LocalNotificationCenter::~LocalNotificationCenter() {
    m_state->closed.store(true, std::memory_order_release);
}

ObserverToken LocalNotificationCenter::add_observer_on(std::string name, DispatchQueue queue,
                                                       Observer observer) {
    if (!observer) {
        throw std::invalid_argument("The observer cannot be empty");
    }
    auto entry = std::make_shared<Entry>();
    // Relaxed order is enough because only the uniqueness of the number matters; the entry reaches
    // other threads through the mutex below.
    entry->id = next_token_id.fetch_add(1, std::memory_order_relaxed);
    entry->name = std::move(name);
    entry->queue = std::move(queue);
    entry->observer = std::move(observer);
    // Held only for the push and never while observers run, so an observer may add another without
    // deadlocking.
    std::lock_guard lock(m_state->mutex);
    m_state->entries.push_back(entry);
    return ObserverToken{entry->id};
}

void LocalNotificationCenter::remove_observer(ObserverToken token) {
    std::lock_guard lock(m_state->mutex);
    auto& entries = m_state->entries;
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const auto& entry) { return entry->id == token.id; });
    // An unknown token, an already removed one, or an empty one (id 0, which is never handed out
    // because the counter starts at 1) finds nothing.
    if (it == entries.end()) {
        return;
    }
    (*it)->removed.store(true, std::memory_order_release);
    entries.erase(it);
}

std::size_t LocalNotificationCenter::observer_count() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->entries.size();
}

void LocalNotificationCenter::post_notification(Notification notification) {
    auto shared = std::make_shared<const Notification>(std::move(notification));
    if (m_state->delivery == Delivery::OnPostingThread) {
        m_state->deliver(shared);
        return;
    }
    // The task holds the state only weakly, so a queued delivery does not keep the state of a
    // destroyed centre alive.
    m_delivery_queue.async([weak = std::weak_ptr<const State>(m_state), shared] {
        if (auto state = weak.lock()) {
            state->deliver(shared);
        }
    });
}

// The shared centres live until the process ends; they are never destroyed, so no observer or
// delivery thread meets a dead centre during exit.
NotificationCenter& NotificationCenter::default_center() {
    static auto* center = new LocalNotificationCenter(LocalNotificationCenter::Delivery::OnPostingThread);
    return *center;
}

NotificationCenter& NotificationCenter::distributed_center() {
    static auto* center = new LocalNotificationCenter(LocalNotificationCenter::Delivery::OnOwnQueue);
    return *center;
}

} // namespace platform
