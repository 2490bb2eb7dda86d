#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/notification_center.h"

namespace platform {

// Names and user-information keys of the workspace's notifications.
inline constexpr std::string_view workspace_did_launch_application_notification =
    "NSWorkspaceDidLaunchApplicationNotification";
inline constexpr std::string_view workspace_did_terminate_application_notification =
    "NSWorkspaceDidTerminateApplicationNotification";
inline constexpr std::string_view application_bundle_identifier_key = "NSApplicationBundleIdentifier";
inline constexpr std::string_view application_name_key = "NSApplicationName";
inline constexpr std::string_view application_process_identifier_key = "NSApplicationProcessIdentifier";

struct RunningApplication {
    std::int32_t process_identifier = 0;
    std::optional<std::string> bundle_identifier;
    std::optional<std::string> localized_name;

    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// The desktop's view of the applications that run. Here the applications are simulated: tests (and
// demos) add and remove them, and the workspace posts its launch and termination notifications on its
// own notification centre, on the thread that adds or removes, with the application's bundle
// identifier (when it has one), name (when it has one) and process id in the user information.
// Any thread.
class Workspace {
public:
    static Workspace& shared();

    NotificationCenter& notification_center();

    std::vector<RunningApplication> running_applications() const;
    std::optional<RunningApplication> running_application(std::int32_t process_identifier) const;
    std::vector<RunningApplication> running_applications(std::string_view bundle_identifier) const;
    bool is_running(std::string_view bundle_identifier) const;

    // Adds the application, then posts the launch notification. The process id must be above 0 and not
    // in use: std::invalid_argument otherwise.
    void launch_application(RunningApplication application);
    // Removes the application, then posts the termination notification. Returns false, posting nothing,
    // when no application has that process id.
    bool terminate_application(std::int32_t process_identifier);
    // Removes every application without notifying anyone: a clean slate for the next test.
    void reset();

    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

private:
    Workspace();
    ~Workspace();

    struct State;
    State* m_state;
};

} // namespace platform
