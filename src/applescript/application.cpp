#include "applescript/application.h"

#include <exception>
#include <map>
#include <utility>

#include "platform/apple_events.h"
#include "platform/bundle.h"
#include "platform/dispatch_queue.h"
#include "platform/operation_queue.h"
#include "util/logging.h"

namespace nadrel::applescript {

namespace {

// Permission checks may block for a long time, so they run on one serial operation queue per
// application; the sync queue alone touches the table of those queues. Created on first use and kept
// until the process ends (never destroyed, so no check meets a dead queue during exit).
struct PermissionCheckQueues {
    platform::DispatchQueue sync_queue = platform::DispatchQueue::create("automation-permission-sync-queue");
    std::map<std::string, std::unique_ptr<platform::OperationQueue>, std::less<>> queues;
};

PermissionCheckQueues& permission_check_queues() {
    static auto* queues = new PermissionCheckQueues;
    return *queues;
}

AutomationState state_for_status(std::int32_t status) {
    switch (status) {
    case platform::apple_events::no_error:
        return AutomationState::Permitted;
    case platform::apple_events::event_would_require_user_consent:
        return AutomationState::ConsentRequired;
    case platform::apple_events::event_not_permitted:
        return AutomationState::Denied;
    default:
        return AutomationState::Undetermined;
    }
}

// Operations and queue work must not throw; a callback that does is logged and the queue carries on.
void answer(const AutomationCallback& callback, AutomationState state) {
    try {
        callback(state);
    } catch (const std::exception& e) {
        logging::error() << "AppleScript: Exception in automation permission callback: " << e.what();
    } catch (...) {
        logging::error() << "AppleScript: Unknown exception in automation permission callback";
    }
}

void check_permission(const std::string& bundle_id, const AutomationCallback& callback) {
    // askUserIfNeeded is false: this check never shows the consent prompt.
    const auto status = platform::apple_events::determine_permission_to_automate(
        bundle_id, platform::apple_events::any_event, platform::apple_events::any_event, false);
    answer(callback, state_for_status(status));
}

} // namespace

Application::Application(std::string bundle_id)
    : m_bundle_id(std::move(bundle_id)),
      m_handle(std::make_shared<detail::OpaqueApplicationHandle>()) {
    m_handle->bundle_identifier = m_bundle_id;
    if (!m_bundle_id.empty()) {
        m_handle->application = platform::scripting::Application::with_bundle_identifier(m_bundle_id);
    }
}

std::optional<std::string> Application::name() const {
    if (m_name) {
        return m_name;
    }
    auto name = platform::bundle::executable_name(m_bundle_id);
    if (name && !name->empty()) {
        m_name = std::move(name);
        return m_name;
    }
    return std::nullopt;
}

bool Application::scripting_interface_available() const {
    return m_handle->application != nullptr;
}

bool Application::running() const {
    return m_handle->application != nullptr && m_handle->application->is_running();
}

void Application::automatable(AutomationCallback callback) const {
    if (m_handle->application == nullptr) {
        callback(AutomationState::NoScriptingInterface);
        return;
    }
    if (m_handle->bundle_identifier.empty()) {
        callback(AutomationState::Undetermined);
        return;
    }
    auto& check_queues = permission_check_queues();
    check_queues.sync_queue.async(
        [&check_queues, bundle_id = m_handle->bundle_identifier, callback = std::move(callback)]() mutable {
            auto& queue = check_queues.queues[bundle_id];
            if (!queue) {
                queue = std::make_unique<platform::OperationQueue>();
                queue->set_max_concurrent_operation_count(1);
            }
            try {
                queue->add_operation([bundle_id, callback] { check_permission(bundle_id, callback); });
            } catch (const std::exception& e) {
                logging::error() << "AppleScript: Cannot start the automation permission check of "
                                 << bundle_id << ": " << e.what();
                answer(callback, AutomationState::Undetermined);
            }
        });
}

} // namespace nadrel::applescript
