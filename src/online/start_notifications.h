#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config/stats_config_version.h"
#include "online/main_thread_context.h"

// What the program tells the user after a start, at most once each and in a fixed order: the
// first-start window, an available update, the "What's new?" window after an update, and the
// Discord invitation or the donation request as tray messages.
namespace online {

using NoticeTime = StatsConfigVersion<1>::TimePoint;

enum class Reminder { None, DiscordInvite, Donate };

// The reminder due now: the invitation until it was shown; then the donation request once the
// program has been installed for seven days, until it was shown.
Reminder choose_reminder(const StatsConfigVersion<1>& stats, NoticeTime now);

// Copied when the thread starts: the thread reads nothing of the application's.
struct StartNotificationFacts {
    bool first_start = false;
    bool new_version_launched = false;
    bool show_first_launch_changelog = true;
};

// Main-thread steps, each posted through the context and run only while the application lives.
struct StartNotificationSteps {
    std::function<void()> show_first_start_info;
    // After the first start's delay: the invitation unless it was shown before.
    std::function<void()> first_start_reminder;
    std::function<void(const std::string& version)> update_available;
    std::function<void()> show_new_version_changelog;
    std::function<void()> reminder;
};

struct StartNotificationOptions {
    // How long a first start waits before the invitation.
    std::chrono::milliseconds first_start_delay = std::chrono::hours(1);
    // Blocking update check; none when there is no update or it failed.
    std::function<std::optional<std::string>()> check_for_updates;
    // Set once the new-version step was decided in this process (it outlives reloads).
    std::shared_ptr<std::atomic<bool>> new_version_step_done;
};

// The body of the start-notification thread.
void run_start_notifications(const StartNotificationFacts& facts, const StartNotificationOptions& options,
                             const StartNotificationSteps& steps, const std::shared_ptr<MainThreadContext>& context);

// Starts the body on the detached thread "app-start-notification-thread". A closed context ends
// the first start's wait at once and drops every later step.
void start_start_notifications(StartNotificationFacts facts, StartNotificationOptions options,
                               StartNotificationSteps steps, std::shared_ptr<MainThreadContext> context);

// The process-wide flag of the new-version step.
std::shared_ptr<std::atomic<bool>> process_new_version_step_flag();

} // namespace online
