/*
 * Wraps notification centre registrations in shared owners that remove themselves when destroyed.
 * Both public helpers go through register_observer, which turns a thrown exception or an empty
 * token into a null result with an error log. Each user callback is moved into a shared pointer
 * that the centre's closure captures, so a delivery still running after removal keeps the callback
 * alive. The bundle identifier variant filters deliveries before calling back.
 */
#include "definitions/origins/applescript/opaque_notification_observer.h"

#include <exception>
#include <stdexcept>

#include "platform/workspace.h"
#include "util/logging.h"

namespace definitions::origins::applescript::detail {

namespace {

std::shared_ptr<OpaqueNotificationObserver>
register_observer(platform::NotificationCenter& center, const std::string& name,
                  platform::NotificationCenter::Observer observer) {
    platform::ObserverToken token;
    // A throwing add_observer is handled exactly like a refused one, so callers only ever see
    // null, never an exception.
    try {
        token = center.add_observer(name, std::move(observer));
    } catch (const std::exception&) {
        token = {};
    }
    if (!token) {
        logging::error() << "AppleScript: Failed to register notification observer: " << name;
        return nullptr;
    }
    // The centre is kept by address, and the destructor calls back into it, so it must outlive the
    // observer.
    return std::make_shared<OpaqueNotificationObserver>(&center, token);
}

} // namespace

OpaqueNotificationObserver::OpaqueNotificationObserver(platform::NotificationCenter* center,
                                                       platform::ObserverToken token)
    : m_center(center),
      m_token(token) {
    // Checked once here because remove() dereferences m_center without testing it again.
    if (m_center == nullptr) {
        throw std::runtime_error("The notification center cannot be nil");
    }
}

OpaqueNotificationObserver::~OpaqueNotificationObserver() {
    remove();
}

void OpaqueNotificationObserver::remove() {
    if (m_token) {
        m_center->remove_observer(m_token);
        m_token = {};
    }
}

std::shared_ptr<OpaqueNotificationObserver>
register_distributed_notification_observer(const std::string& name, std::function<void()> callback) {
    // A shared pointer to const, so every copy of the closure the centre makes shares one callback
    // that none of them can change.
    auto shared_callback = std::make_shared<const std::function<void()>>(std::move(callback));
    return register_observer(platform::NotificationCenter::distributed_center(), name,
                             [shared_callback](const platform::Notification&) { (*shared_callback)(); });
}

} // namespace definitions::origins::applescript::detail

std::shared_ptr<definitions::origins::applescript::detail::OpaqueNotificationObserver>
register_bundle_identifier_observer(platform::NotificationCenter& center, const std::string& name,
                                    std::function<void(const std::string&)> callback) {
    auto shared_callback =
        std::make_shared<const std::function<void(const std::string&)>>(std::move(callback));
    return definitions::origins::applescript::detail::register_observer(
        center, name, [shared_callback](const platform::Notification& notification) {
            // Notifications without user information, or with a missing or empty identifier, are
            // dropped silently, so the callback never receives an empty bundle identifier.
            if (!notification.user_info) {
                return;
            }
            const auto* bundle_id = notification.user_info->text(platform::application_bundle_identifier_key);
            if (bundle_id == nullptr || bundle_id->empty()) {
                return;
            }
            (*shared_callback)(*bundle_id);
        });
}
