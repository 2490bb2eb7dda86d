/*
 * Shows at most one settings window and keeps the app's foreground state in step with its open
 * dialogs. ui_create_or_activate_settings_window either brings the existing window forward or
 * builds one from the shared managers and callbacks; the window's finished handler clears the
 * pointer and schedules its deletion. dialogShown and destroyed call hint_window_opened and
 * hint_window_closed, which count the visible top-level dialogs to move the app between foreground
 * and background.
 */
#include <QApplication>
#include <QDialog>

#include "app/application.h"
#include "online/news_events.h"
#include "ui/settings/settings_window.h"
#include "util/logging.h"
#include "util/mac/system_helpers.h"

void Application::ui_create_or_activate_settings_window() {
    if (m_settings_window) {
        // The app is activated before the window is restored, raised and focused.
        util::mac::activate_app();
        if (m_settings_window->isMinimized()) {
            m_settings_window->showNormal();
        }
        m_settings_window->raise();
        m_settings_window->activateWindow();
        return;
    }

    SettingsWindowOptions options;
    options.settings_manager = m_settings;
    options.stats_manager = m_stats;
    options.player_manager = m_players;
    options.sharing_policy = m_sharing_policy;
    options.player_icons = m_player_icons;
    options.player_use_timestamps = m_last_detection;
    // Settings are saved first, then a locked snapshot is applied to the pipeline, so the hooks
    // follow the saved values.
    options.save_settings_callback = [this](SettingsManager<Settings>&) {
        save_settings();
        Settings settings;
        {
            std::lock_guard lock(m_settings->mutex());
            settings = m_settings->value();
        }
        ui_update_pipeline_settings(settings);
    };
    options.save_stats_callback = [this](SettingsManager<Stats>&) { save_stats(); };
    // The window is deleted later, by its "finished" handler: the window's own handler that asked
    // for the reload is still running.
    options.application_reload_callback = [this] {
        if (m_settings_window) {
            m_settings_window->close();
        }
        reload_application_and_open_settings();
    };
    options.update_theme_callback = [this] { ui_update_theme(); };
    // Update checks are off here: both update callbacks do nothing and update_checks_available is
    // false.
    options.automatic_updates_callback = [](bool) {};
    options.reopen_settings_window_callback = [this] {
        if (m_settings_window) {
            m_settings_window->close();
        }
        // close() can finish the dialog, and its finished handler already clears m_settings_window
        // and schedules deletion. This second check handles the case where it did not.
        if (m_settings_window) {
            m_settings_window->deleteLater();
            m_settings_window = nullptr;
        }
        ui_create_or_activate_settings_window();
    };
    options.check_for_updates_callback = [] {};
    options.view_changelog_callback = [this] { show_entire_changelog(); };
    options.show_news_callback = [this] { show_latest_news_or_empty_hint(); };
    options.update_checks_available = false;
    options.palette = m_palette;
    options.dark_theme = ui_is_dark_theme();
    options.latest_news = m_latest_news;
    options.toggle_presence_callback = [this](bool enabled) { set_presence_state(enabled, true); };
    options.is_player_detected_callback = [this](const std::string& id) { return m_last_detection->contains(id); };

    auto* window = new SettingsWindow(options);
    m_settings_window = window;
    window->setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    window->setWindowModality(Qt::WindowModal);
    // Comparing against the captured window means a finished signal from an older window never
    // clears a newer one. deleteLater defers the deletion until control returns to the event loop.
    QObject::connect(window, &QDialog::finished, this, [this, window] {
        if (m_settings_window == window) {
            m_settings_window = nullptr;
        }
        window->deleteLater();
    });

    // These connections are made only when the latest news has a non-negative id. The id and the
    // language are copied, so later changes to m_latest_news do not change this window's events.
    if (m_latest_news && m_latest_news->id >= 0) {
        const std::int32_t id = m_latest_news->id;
        const std::string language = m_latest_news->language;
        QObject::connect(window, &SettingsWindow::newsOpened, this, [this, id, language] {
            send_news_analytics_event_detached(id, "settings_opened", online::settings_opened_metadata(language));
        });
        QObject::connect(window, &SettingsWindow::newsLinkClicked, this, [this, id, language](const QString& url) {
            send_news_analytics_event_detached(id, "link_clicked",
                                               online::link_clicked_metadata(url.toStdString(), "settings", language));
        });
    }
    QObject::connect(window, &SettingsWindow::dialogShown, this, [this] { hint_window_opened(); });
    // destroyed fires once the deferred deletion runs, so by then the window no longer counts as
    // an open top-level dialog.
    QObject::connect(window, &QObject::destroyed, this, [this] { hint_window_closed(); });
    window->show();
}

int Application::count_open_windows() {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Only visible top-level QDialogs are counted.
        if (qobject_cast<QDialog*>(widget) != nullptr && widget->isVisible()) {
            ++count;
        }
    }
    return count;
}

void Application::hint_window_opened() {
    // When no dialog is visible, the app keeps its current activation state.
    if (count_open_windows() < 1) {
        return;
    }
    util::mac::to_foreground_application();
    logging::info() << "Mac: The app is temporarily a foreground application";
    util::mac::activate_app();
}

void Application::hint_window_closed() {
    // The app returns to the background only when the last visible dialog is gone; any other open
    // dialog keeps it in the foreground.
    if (count_open_windows() != 0) {
        return;
    }
    util::mac::to_background_application();
    logging::info() << "Mac: The app is now a background application again";
}

SettingsWindow* Application::settings_window() const {
    // Null when no settings window is open.
    return m_settings_window.data();
}
