/*
 * Turns media players on and off while respecting the system's automation permission for
 * AppleScript-driven players. Enabling a player first unchecks its menu action, then asks the
 * automation origin for the permission asynchronously and applies the answer on the main thread. A
 * per-player request counter lets only the newest answer take effect. A separate check reconciles
 * a player's stored state with the current permission: a denial force-disables the player, and a
 * grant restores only players that a denial had disabled. The result is then passed to the origin,
 * and a denial shows a hint that can open the system's automation preferences.
 */
#include <thread>

#include <QAction>

#include "app/application.h"
#include "definitions/origins/applescript_media_origin.h"
#include "online/main_thread_context.h"
#include "ui/tray_automation_hint.h"
#include "util/logging.h"
#include "util/mac/system_helpers.h"

using definitions::origins::AppleScriptPermission;

void Application::toggle_player(const media::MediaPlayer& player, const std::shared_ptr<QAction>& action,
                                bool checked) {
    // Without an automation origin there is no permission to ask, so the state is applied directly
    // in both directions.
    if (!m_automation_origin) {
        handle_player_state(player, checked);
        return;
    }
    const std::string id = player.identifier.id;
    // Turning off needs no permission: the origin stops using the player first, then settings and
    // menus follow.
    if (!checked) {
        m_automation_origin->source_state(id, false);
        handle_player_state(player, false);
        return;
    }
    // On only once the system lets the program automate the player.
    action->setChecked(false);
    // Each toggle bumps this player's counter, and a callback whose captured number no longer
    // matches belongs to an older toggle; two quick clicks give requests 1 and 2, and only the
    // answer for 2 is applied.
    const auto request = ++m_toggle_requests[id];
    m_automation_origin->read_automation_permission(
        id, [main_thread = m_main_thread, this, request, id, player](AppleScriptPermission answer) {
            // The callback's thread is not relied on: posting to the main thread keeps the counter
            // map, settings and UI work on one thread.
            main_thread->post([this, request, id, player, answer] {
                if (m_toggle_requests[id] != request) {
                    return;
                }
                switch (answer) {
                // Undecided counts like Granted, so the player is enabled before the user has been
                // asked.
                case AppleScriptPermission::Undecided:
                case AppleScriptPermission::Granted:
                    m_automation_origin->source_state(id, true);
                    handle_player_state(player, true);
                    break;
                case AppleScriptPermission::Denied:
                    logging::warning()
                        << "AppleScript: Automation permission explicitly denied: Cannot enable player "
                        << id;
                    ui_show_automation_denied_hint(player);
                    break;
                // Undetermined leaves the action unchecked and the player off, with no hint.
                case AppleScriptPermission::Undetermined:
                    break;
                }
            });
        });
}

void Application::ui_check_applescript_permission(const media::MediaPlayer& player) {
    // Only MacMediaRemote players are checked, and only when a stored state exists for them.
    if (!m_automation_origin || player.identifier.interface != MediaInterface::MacMediaRemote) {
        return;
    }
    {
        std::lock_guard lock(m_settings->mutex());
        if (!m_settings->value().get_player_state(*m_players, player.identifier)) {
            return;
        }
    }
    const std::string id = player.identifier.id;
    // This is a separate counter from the toggle requests, so a permission check and a toggle
    // never discard each other's answers.
    const auto request = ++m_permission_requests[id];
    m_automation_origin->read_automation_permission(
        id, [main_thread = m_main_thread, this, request, id, player](AppleScriptPermission answer) {
            main_thread->post([this, request, id, player, answer] {
                if (m_permission_requests[id] == request) {
                    ui_apply_applescript_permission(player, answer);
                }
            });
        });
}

void Application::ui_apply_applescript_permission(const media::MediaPlayer& player,
                                                  AppleScriptPermission answer) {
    const std::string& id = player.identifier.id;
    const bool allowed =
        answer == AppleScriptPermission::Undecided || answer == AppleScriptPermission::Granted;
    bool denied_now = false;
    bool allowed_again = false;
    std::optional<Settings::State> state;
    {
        std::lock_guard lock(m_settings->mutex());
        auto& settings = m_settings->value();
        if (auto stored = settings.get_player_state(*m_players, player.identifier)) {
            // A denial disables an enabled player and sets force_disabled while keeping
            // user_modified, so a later grant can tell it apart from a player the user switched
            // off.
            if (answer == AppleScriptPermission::Denied && stored->enabled) {
                settings.set_player_state(*m_players, player.identifier,
                                          Settings::State{false, stored->user_modified, true});
                denied_now = true;
            } else if (allowed && !stored->enabled && stored->force_disabled) {
                settings.set_player_state(*m_players, player.identifier,
                                          Settings::State{true, stored->user_modified, false});
                allowed_again = true;
            }
        }
        // The state is read again after any change, so the origin is told the final state even
        // when nothing changed.
        state = settings.get_player_state(*m_players, player.identifier);
    }
    // save_settings takes the settings mutex itself, so it must run after the scoped lock above
    // has been released.
    if (denied_now || allowed_again) {
        ui_update_players();
        save_settings();
    }
    if (denied_now) {
        logging::warning() << "AppleScript: Automation permission was explicitly denied: Disabled player "
                           << id;
    }
    if (allowed_again) {
        logging::warning() << "AppleScript: Automation permission was explicitly granted: Enabled player "
                           << id;
    }
    // A player with no stored state leaves the origin untouched.
    if (state) {
        m_automation_origin->source_state(id, state->enabled);
    }
}

void Application::ui_show_automation_denied_hint(const media::MediaPlayer& player) {
    // The name falls back from the detected name, to the catalogue name when it is not empty, to
    // the raw identifier.
    std::string name = player.identifier.id;
    if (const auto entry = m_players->is_well_known(player.identifier)) {
        if (entry->detected_name) {
            name = *entry->detected_name;
        } else if (!entry->name.empty()) {
            name = entry->name;
        }
    }
    ui::show_automation_denied_hint(
        name, QIcon::fromTheme("presence-tray"), QGuiApplication::layoutDirection(),
        [] { std::thread([] { util::mac::open_automation_system_preferences(); }).detach(); });
    util::mac::activate_app();
}
