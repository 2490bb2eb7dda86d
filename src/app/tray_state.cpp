/*
 * Keeps the tray's status display in step with presence, connection and current media.
 * ui_update_state clears the status row's icon and tooltip, then fills the tray icon, presence
 * toggle and status text from ui::tray_status. When that status is active, ui_set_media adds the
 * media tooltip and the player icon. set_presence_state changes the flag, informs the pipeline,
 * optionally persists it, and refreshes the display.
 */
#include <QSystemTrayIcon>

#include "app/application.h"
#include "definitions/hook_ids.h"
#include "ui/components/qt/icon_registry.h"
#include "ui/settings/settings_window.h"
#include "ui/tray_menu.h"
#include "ui/tray_status.h"

void Application::ui_update_state() {
    ui_update_players();
    ui_set_tray_tooltip({});
    const auto& status_action = m_tray_menu->status_action();
    // Cleared first so that a state without active media shows no stale icon or tooltip.
    m_icon_registry->clear_icon(status_action);
    status_action->setToolTip({});

    const auto status = ui::tray_status(m_presence_enabled, m_discord_connected, m_current_media.get());
    m_icon_registry->set_icon(m_tray_icon, status.tray_icon);
    const auto& presence_action = m_tray_menu->presence_action();
    presence_action->setText(status.presence_text);
    presence_action->setChecked(status.presence_checked);
    status_action->setText(status.status_text);
    if (status.active) {
        ui_set_media(*m_current_media);
    }
}

void Application::ui_set_media(const Media& media) {
    const auto& status_action = m_tray_menu->status_action();
    const std::string tooltip = ui::tray_media_tooltip(media);
    status_action->setToolTip(QString::fromStdString(tooltip));
    // The same text serves the status row and the tray icon.
    ui_set_tray_tooltip(tooltip);

    std::shared_ptr<QIcon> icon;
    if (media.source) {
        if (const auto player = m_players->is_well_known(*media.source)) {
            if (const auto it = m_player_icons->find(player->id); it != m_player_icons->end()) {
                icon = it->second;
            }
        }
    }
    if (icon) {
        m_icon_registry->store(status_action, *icon, {});
    } else {
        m_icon_registry->clear_icon(status_action);
    }
}

void Application::set_presence_state(bool enabled, bool persist) {
    m_presence_enabled = enabled;
    ui_update_state();
    if (!m_presence_enabled) {
        m_current_media.reset();
    }
    // The pipeline's presence consumer hook follows the flag whether or not it is persisted.
    m_pipeline->global_hook_state(definitions::Consumers::DiscordPresence, m_presence_enabled);
    if (persist) {
        {
            std::lock_guard lock(m_settings->mutex());
            m_settings->value().enabled = m_presence_enabled;
        }
        save_settings();
    }
    ui_update_state();
    if (m_settings_window) {
        m_settings_window->sync();
    }
}

void Application::toggle_presence(bool persist) {
    set_presence_state(!m_presence_enabled, persist);
}
