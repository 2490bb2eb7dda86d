#include "platform/workspace.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

namespace platform {

struct Workspace::State {
    LocalNotificationCenter center;
    mutable std::mutex mutex;
    // Keyed by process id, so listings come in a stable order.
    std::map<std::int32_t, RunningApplication> applications;
};

namespace {

Dictionary user_info_of(const RunningApplication& application) {
    Dictionary info;
    if (application.bundle_identifier) {
        info.set(std::string(application_bundle_identifier_key), *application.bundle_identifier);
    }
    if (application.localized_name) {
        info.set(std::string(application_name_key), *application.localized_name);
    }
    info.set(std::string(application_process_identifier_key), application.process_identifier);
    return info;
}

} // namespace

Workspace::Workspace() : m_state(new State) {}

Workspace::~Workspace() {
    delete m_state;
}

// Never destroyed, like the system's own workspace object, so that late observers never meet a dead one.
Workspace& Workspace::shared() {
    static auto* workspace = new Workspace;
    return *workspace;
}

NotificationCenter& Workspace::notification_center() {
    return m_state->center;
}

std::vector<RunningApplication> Workspace::running_applications() const {
    std::lock_guard lock(m_state->mutex);
    std::vector<RunningApplication> result;
    result.reserve(m_state->applications.size());
    for (const auto& [pid, application] : m_state->applications) {
        result.push_back(application);
    }
    return result;
}

std::optional<RunningApplication> Workspace::running_application(std::int32_t process_identifier) const {
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->applications.find(process_identifier);
    if (it == m_state->applications.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::vector<RunningApplication> Workspace::running_applications(std::string_view bundle_identifier) const {
    std::lock_guard lock(m_state->mutex);
    std::vector<RunningApplication> result;
    for (const auto& [pid, application] : m_state->applications) {
        if (application.bundle_identifier == bundle_identifier) {
            result.push_back(application);
        }
    }
    return result;
}

bool Workspace::is_running(std::string_view bundle_identifier) const {
    std::lock_guard lock(m_state->mutex);
    return std::any_of(m_state->applications.begin(), m_state->applications.end(), [&](const auto& entry) {
        return entry.second.bundle_identifier == bundle_identifier;
    });
}

void Workspace::launch_application(RunningApplication application) {
    if (application.process_identifier <= 0) {
        throw std::invalid_argument("The process identifier must be above 0");
    }
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->applications.emplace(application.process_identifier, application).second) {
            throw std::invalid_argument("The process identifier is in use");
        }
    }
    m_state->center.post(std::string(workspace_did_launch_application_notification),
                         user_info_of(application));
}

bool Workspace::terminate_application(std::int32_t process_identifier) {
    RunningApplication application;
    {
        std::lock_guard lock(m_state->mutex);
        auto node = m_state->applications.extract(process_identifier);
        if (node.empty()) {
            return false;
        }
        application = std::move(node.mapped());
    }
    m_state->center.post(std::string(workspace_did_terminate_application_notification),
                         user_info_of(application));
    return true;
}

void Workspace::reset() {
    std::lock_guard lock(m_state->mutex);
    m_state->applications.clear();
}

} // namespace platform
