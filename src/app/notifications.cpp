/*
 * Starts the start-up notifications and shows the ones the application itself owns.
 * ui_show_start_notifications gathers the facts (first start, new version, changelog setting), an
 * update check against the releases endpoint and the steps to run, and hands them with
 * m_main_thread to start_start_notifications. Each step looks up the running Application when it
 * runs instead of capturing this, so a step that comes after that application has gone does
 * nothing.
 */
#include <QSystemTrayIcon>

#include "app/application.h"
#include "app/online_endpoints.h"
#include "online/start_notifications.h"
#include "online/update_check.h"
#include "ui/first_start_window.h"
#include "ui/format_qstring.h"
#include "ui/product_links.h"
#include "ui/tray_status.h"
#include "ui/web_link.h"
#include "util/logging.h"

namespace {

// The application that runs now. A detached thread names no application: the work it posts through
// an application's context runs only while that application lives, so there it is this one.
Application* running_application() {
    // qobject_cast gives null when there is no Qt application object or it is not an Application.
    return qobject_cast<Application*>(QCoreApplication::instance());
}

// Turns a member function without arguments into a step that calls it on the running application,
// or does nothing when there is none.
std::function<void()> on_running_application(void (Application::*step)()) {
    return [step] {
        if (auto* app = running_application()) {
            (app->*step)();
        }
    };
}

// The current wall-clock time cut to the precision of the stats' time points, so it can be stored
// in the stats and compared with them.
Application::Stats::TimePoint now() {
    return std::chrono::time_point_cast<Application::Stats::TimePoint::duration>(
        std::chrono::system_clock::now());
}

} // namespace

void Application::ui_show_start_notifications() {
    online::StartNotificationFacts facts;
    facts.first_start = m_first_start;
    facts.new_version_launched = m_new_version_launched;
    {
        std::lock_guard lock(m_settings->mutex());
        facts.show_first_launch_changelog = m_settings->value().miscellaneous.show_first_launch_changelog;
    }

    online::UpdateCheckOptions update_check;
    update_check.api_base_url = app::online_endpoints().releases;
    update_check.running_version = version_text;
    update_check.fetch.cancellation = m_network_cancellation;
    online::StartNotificationOptions options;
    // The lambda holds its own copy of the options, and with them the cancellation token; a
    // version that is found is logged before it is returned.
    options.check_for_updates = [update_check] {
        auto version = online::check_for_updates(update_check);
        if (version) {
            logging::info() << "Update check: version " << *version << " is available";
        }
        return version;
    };
    options.new_version_step_done = online::process_new_version_step_flag();

    online::StartNotificationSteps steps;
    steps.show_first_start_info = on_running_application(&Application::show_first_start_info);
    steps.first_start_reminder = [] {
        auto* app = running_application();
        // On a first start the reminder is the invite notification, and only if it has never been
        // shown.
        if (app != nullptr && !app->m_stats->value().last_discord_invite_notification_time) {
            app->show_discord_invite_notification();
        }
    };
    steps.update_available = [](const std::string& version) {
        if (auto* app = running_application()) {
            app->ui_on_update_available(version);
        }
    };
    steps.show_new_version_changelog =
        on_running_application(&Application::show_new_version_launch_changelog);
    steps.reminder = [] {
        auto* app = running_application();
        if (app == nullptr) {
            return;
        }
        // choose_reminder picks at most one reminder from the stats and the current time.
        switch (online::choose_reminder(app->m_stats->value(), now())) {
        case online::Reminder::DiscordInvite:
            app->show_discord_invite_notification();
            break;
        case online::Reminder::Donate:
            app->show_donate_notification();
            break;
        case online::Reminder::None:
            break;
        }
    };
    online::start_start_notifications(facts, std::move(options), std::move(steps), m_main_thread);
}

void Application::show_first_start_info() {
    ui::show_first_start_info(ui_is_dark_theme(), layoutDirection());
}

void Application::show_discord_invite_notification() {
    m_tray_icon->showMessage(
        QString::fromUtf8(ui::product_name),
        tr("Feel free to join our Discord server! Meet other users, make suggestions and stay "
           "up to date. Click here or in the Help menu to join.",
           "desktop notification"),
        m_application_icon, 15000);
    // A click on the notification opens the invite link in the browser.
    QObject::connect(m_tray_icon.get(), &QSystemTrayIcon::messageClicked, this,
                     [] { ui::open_web_link(QString::fromStdString(ui::ProductLinks{}.discord_invite)); });
    // Stamping and saving this time is what keeps the first-start reminder from showing the invite
    // again.
    m_stats->value().last_discord_invite_notification_time = now();
    save_stats();
}

void Application::show_donate_notification() {
    m_tray_icon->showMessage(
        QString::fromUtf8(ui::product_name),
        format_qstring(tr("Do you like {app_name}?\nYou can support the development with a "
                          "donation. Click here or in the tray menu for more info.",
                          "desktop notification"),
                       fmt::arg("app_name", ui::product_name)),
        m_application_icon, 30000);
    QObject::connect(m_tray_icon.get(), &QSystemTrayIcon::messageClicked, this,
                     [] { ui::open_web_link(QString::fromStdString(ui::ProductLinks{}.donation)); });
    // Recorded and saved with the stats, which choose_reminder reads at later starts.
    m_stats->value().last_donate_notification_time = now();
    save_stats();
}
