#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/notification_center.h"

namespace definitions::origins::applescript::detail {

// One registration with a notification centre, removed when its last owner lets it go unless the owner
// removed it earlier. Deliveries already under way when it is removed may still run: whatever the
// callback uses must be shared with it, not merely referenced.
class OpaqueNotificationObserver {
public:
    // Throws std::runtime_error "The notification center cannot be nil".
    OpaqueNotificationObserver(platform::NotificationCenter* center, platform::ObserverToken token);
    ~OpaqueNotificationObserver();
    OpaqueNotificationObserver(const OpaqueNotificationObserver&) = delete;
    OpaqueNotificationObserver& operator=(const OpaqueNotificationObserver&) = delete;

    // Removes the registration now; later calls, and the destructor, remove nothing.
    void remove();

    platform::NotificationCenter& center() const { return *m_center; }
    platform::ObserverToken token() const { return m_token; }

private:
    platform::NotificationCenter* m_center;
    platform::ObserverToken m_token;
};

// Calls `callback` on the distributed centre's delivery thread for every notification of that name.
// Null, after an ERROR log line, when the centre refuses the registration.
std::shared_ptr<OpaqueNotificationObserver>
register_distributed_notification_observer(const std::string& name, std::function<void()> callback);

} // namespace definitions::origins::applescript::detail

// Calls `callback` with the application's bundle identifier for every notification of that name on the
// centre (the workspace's launch and termination notifications) whose user information holds a
// non-empty NSApplicationBundleIdentifier text; other notifications are ignored. Null, after an ERROR log
// line, when the centre refuses the registration.
std::shared_ptr<definitions::origins::applescript::detail::OpaqueNotificationObserver>
register_bundle_identifier_observer(platform::NotificationCenter& center, const std::string& name,
                                    std::function<void(const std::string&)> callback);
