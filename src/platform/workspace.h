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

// The desktop's view of the applications that run, with launch and termination notifications on its
// own notification centre, posted with the application's bundle identifier (when it has one), name
// (when it has one) and process id in the user information, after the listing has changed.
//
// Two kinds of application are listed. The media players of the desktop session: every MPRIS name
// ("org.mpris.MediaPlayer2.<player>") on a D-Bus session bus is an application with its owner's
// process id, the bundle identifier that the now-playing adapter's player table gives the player
// (else the player's own name) and the name the player gives itself; their notifications come from
// the workspace's own thread. And simulated applications, which tests and demos add and remove; their
// notifications come from the thread that adds or removes. Listings come in process id order.
// Any thread.
class Workspace {
public:
    static Workspace& shared();

    NotificationCenter& notification_center();

    std::vector<RunningApplication> running_applications() const;
    std::optional<RunningApplication> running_application(std::int32_t process_identifier) const;
    std::vector<RunningApplication> running_applications(std::string_view bundle_identifier) const;
    bool is_running(std::string_view bundle_identifier) const;

    // Adds a simulated application, then posts the launch notification. The process id must be above 0
    // and not in use by another simulated application: std::invalid_argument otherwise.
    void launch_application(RunningApplication application);
    // Removes the simulated application, then posts the termination notification. Returns false,
    // posting nothing, when no simulated application has that process id.
    bool terminate_application(std::int32_t process_identifier);
    // Removes every simulated application without notifying anyone: a clean slate for the next test.
    void reset();

    // The session bus whose media players are listed. The shared workspace follows the bus that the
    // environment names (DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus) from its first use once a
    // Qt application object exists, until that object is destroyed. This switches to the bus at
    // `address`, or with none stops following; the players of a bus that is no longer followed are
    // reported terminated. Returns false, following none, when the bus cannot be reached. Start-up
    // and tests only: system code lists and observes, whatever the applications' origin.
    bool follow_session_bus(std::optional<std::string> address);

    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

private:
    Workspace();
    ~Workspace();

    void follow_environment_session_bus();
    static void application_ending();

    struct State;
    State* m_state;
};

} // namespace platform
