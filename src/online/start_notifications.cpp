/*
 * Runs the start-up notification sequence on a detached thread and posts each step to the main
 * thread through a MainThreadContext, so closing the context drops the steps. A first start shows
 * information and, if the context stays open through a delay, a reminder. Later starts post an
 * available update alone, or else a one-time changelog and then the reminder.
 */
#include "online/start_notifications.h"

#include "util/safe_thread.h"

namespace online {

Reminder choose_reminder(const StatsConfigVersion<1>& stats, NoticeTime now) {
    // The invite comes before anything else while it has never been shown.
    if (!stats.last_discord_invite_notification_time) {
        return Reminder::DiscordInvite;
    }
    // The donate reminder is shown at most once, and never without a known install time.
    if (stats.last_donate_notification_time || !stats.application_install_time) {
        return Reminder::None;
    }
    // Chosen only once the install time plus 604,800,000,000 µs lies strictly before now.
    if (*stats.application_install_time + std::chrono::microseconds(604'800'000'000LL) < now) {
        return Reminder::Donate;
    }
    return Reminder::None;
}

void run_start_notifications(const StartNotificationFacts& facts, const StartNotificationOptions& options,
                             const StartNotificationSteps& steps, const std::shared_ptr<MainThreadContext>& context) {
    if (facts.first_start) {
        context->post(steps.show_first_start_info);
        // True means the delay passed with the context still open; closing it during the wait
        // skips the reminder.
        if (context->wait_closed_for(options.first_start_delay)) {
            context->post(steps.first_start_reminder);
        }
        return;
    }
    // The update check runs on this detached thread; when it finds an update, nothing else is
    // posted.
    const auto update = options.check_for_updates ? options.check_for_updates() : std::nullopt;
    if (update) {
        context->post([update_available = steps.update_available, version = *update] { update_available(version); });
        return;
    }
    // exchange runs first, so the first run in the process takes the flag even when the changelog
    // is not due; later runs never post it.
    if (!options.new_version_step_done->exchange(true) && facts.show_first_launch_changelog &&
        facts.new_version_launched) {
        context->post(steps.show_new_version_changelog);
    }
    context->post(steps.reminder);
}

void start_start_notifications(StartNotificationFacts facts, StartNotificationOptions options,
                               StartNotificationSteps steps, std::shared_ptr<MainThreadContext> context) {
    util::start_detached("app-start-notification-thread", [facts, options = std::move(options),
                                                            steps = std::move(steps), context = std::move(context)] {
        run_start_notifications(facts, options, steps, context);
    });
}

std::shared_ptr<std::atomic<bool>> process_new_version_step_flag() {
    // One flag per process, shared by every caller, so it survives in-process reloads.
    static const auto flag = std::make_shared<std::atomic<bool>>(false);
    return flag;
}

} // namespace online
