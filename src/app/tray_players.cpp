/*
 * Turns the media players found by the pipeline into tray menu rows and statistics.
 * ui_on_sources_detected flattens the players of all sources, records a detected name for
 * well-known players and hands the list to ui_on_players_changed. That method stores newly seen
 * players, rebuilds the player rows when the set changed, and calls ui_update_players to set each
 * row's check mark, icon and status label. handle_player_state is the way back: it stores a
 * toggled player's state and asks the pipeline to run again.
 */
#include <algorithm>

#include <nlohmann/json.hpp>

#include <QAction>

#include "app/application.h"
#include "definitions/origins/applescript_media_origin.h"
#include "media/media_interface_json.h"
#include "ui/components/qt/icon_registry.h"
#include "ui/settings/settings_window.h"
#include "ui/tray_menu.h"
#include "util/logging.h"

namespace {

// The players this process has reported in the log; it outlives reloads. UI thread.
std::unordered_set<media::MediaPlayerIdentifier>& seen_players() {
    // Function-local static: the set is shared by every Application instance in the process, so
    // each player is logged once per process.
    static std::unordered_set<media::MediaPlayerIdentifier> seen;
    return seen;
}

std::string interface_text(MediaInterface interface) {
    // The interface is converted through its JSON form; any value that does not serialize to a
    // string is shown as "none".
    const nlohmann::json json = interface;
    return json.is_string() ? json.get<std::string>() : "none";
}

// The separator between a player's name and its label in the tray: two blanks, a bullet, two blanks.
constexpr const char* label_separator = "  \u2022  ";

} // namespace

void Application::ui_on_sources_detected(
    const std::vector<std::pair<pipeline::OriginPtr, pipeline::SourcePtr>>& sources) {
    std::vector<media::MediaPlayer> players;
    for (const auto& [origin, source] : sources) {
        if (!source) {
            continue;
        }
        // Only players from the automation origin, matched by the origin's pointer, get the
        // permission check.
        if (m_automation_origin && origin.get() == m_automation_origin.get()) {
            for (const auto& player : source->players) {
                ui_check_applescript_permission(player);
            }
        }
        players.insert(players.end(), source->players.begin(), source->players.end());
    }
    for (const auto& player : players) {
        const auto entry = m_players->is_well_known(player.identifier);
        // Only well-known players without a stored detected name take the player's own non-empty
        // name.
        if (!entry || entry->detected_name || !player.name || player.name->empty()) {
            continue;
        }
        m_players->modify_player(entry, [&player](PlayerInfo& info) {
            // Checked again inside modify_player, so an existing detected name is never
            // overwritten.
            if (!info.detected_name) {
                info.detected_name = *player.name;
            }
        });
    }
    ui_on_players_changed(players);
}

void Application::stats_save_new_players(const std::vector<media::MediaPlayer>& players) {
    auto& seen = seen_players();
    bool changed = false;
    for (const auto& player : players) {
        if (seen.contains(player.identifier)) {
            continue;
        }
        const auto interface = player.identifier.interface;
        logging::info() << "Media player detected: " << logging::quoted(player.identifier.id) << " ("
                        << logging::quoted(player.display_name(false)) << ")"
                        << " on " << interface_text(interface);
        Stats::DiscoveredPlayer record{interface, player.identifier.id, player.display_name(false)};
        m_detected_players.push_back(record);
        auto& discovered = m_stats->value().discovered_players;
        // Stored statistics are deduplicated by interface and platform id only. A player recorded
        // in an earlier run is logged again but not stored, and changed stays false.
        const bool recorded = std::any_of(discovered.begin(), discovered.end(), [&](const auto& known) {
            return known.interface == record.interface && known.platform_id == record.platform_id;
        });
        if (!recorded) {
            discovered.push_back(record);
            changed = true;
        }
        seen.insert(player.identifier);
        if (const auto entry = m_players->is_well_known(player.identifier)) {
            (*m_last_detection)[entry->id] = std::chrono::system_clock::now();
            if (m_settings_window) {
                m_settings_window->add_player(entry->id);
            }
        }
    }
    if (changed) {
        save_stats();
    }
}

void Application::ui_on_players_changed(const std::vector<media::MediaPlayer>& players) {
    stats_save_new_players(players);

    std::vector<std::pair<media::MediaPlayer, std::shared_ptr<const PlayerInfo>>> known;
    for (const auto& player : players) {
        if (auto entry = m_players->is_well_known(player.identifier)) {
            known.emplace_back(player, std::move(entry));
        }
    }
    // The rebuild is skipped when every well-known player is already in m_shown_players and known
    // has at least as many items as there are rows. Example: with two rows shown, a list holding
    // only one of them has size 1, which is less than 2, so it rebuilds; a list holding both again
    // has size 2 and is skipped.
    const bool unchanged = known.size() >= m_tray_entries.size() &&
                           std::all_of(known.begin(), known.end(), [this](const auto& item) {
                               return m_shown_players.contains(item.first.identifier);
                           });
    if (unchanged) {
        return;
    }

    m_tray_menu->clear_players();
    m_tray_entries.clear();
    m_shown_players.clear();
    // With no well-known player the rows stay empty, and the current media is dropped before the
    // state refresh.
    if (known.empty()) {
        logging::info() << "No media players detected";
        m_current_media.reset();
        ui_update_state();
        return;
    }

    for (const auto& [player, entry] : known) {
        // Every listed player gets a settings entry before its enabled state is read below.
        m_sharing_policy->add_player_to_settings(player.identifier);
    }
    save_settings();
    if (m_settings_window) {
        m_settings_window->sync();
    }

    for (auto& [player, entry] : known) {
        // Rows use the registry's name, which is also the sort key; stable_sort keeps detection
        // order for equal names.
        player.name = entry->name;
    }
    std::stable_sort(known.begin(), known.end(),
                     [](const auto& a, const auto& b) { return *a.first.name < *b.first.name; });
    std::unordered_set<std::string> listed;
    for (const auto& [player, entry] : known) {
        m_shown_players.insert(player.identifier);
        // Several identifiers can map to one registry entry. All of them are marked shown, but
        // only the first gets a row.
        if (!listed.insert(entry->id).second) {
            continue;
        }
        bool enabled = false;
        {
            std::lock_guard lock(m_settings->mutex());
            const auto state = m_settings->value().get_player_state(*m_players, player.identifier);
            enabled = state && state->enabled;
        }
        // A '&' is doubled because Qt reads a single one as a shortcut marker: "A & B" becomes "A
        // && B" and shows as "A & B".
        auto action = m_tray_menu->add_player(
            QString::fromStdString(player.display_name(true)).replace("&", "&&"), enabled,
            // A copy, not the structured binding: clang 14 cannot capture one.
            [this, player = player](const std::shared_ptr<QAction>& target, bool checked) {
                toggle_player(player, target, checked);
            });
        m_tray_entries.push_back(TrayEntry{player, std::move(action)});
    }
    ui_update_players();
}

void Application::ui_update_players() {
    for (const auto& entry : m_tray_entries) {
        bool enabled = false;
        {
            std::lock_guard lock(m_settings->mutex());
            const auto state = m_settings->value().get_player_state(*m_players, entry.player.identifier);
            enabled = state && state->enabled;
        }
        entry.action->setChecked(enabled);

        std::shared_ptr<QIcon> icon;
        if (const auto info = m_players->is_well_known(entry.player.identifier)) {
            // A player icon from m_player_icons is preferred; otherwise a named registry icon is
            // used.
            if (const auto it = m_player_icons->find(info->id); it != m_player_icons->end()) {
                icon = it->second;
            }
        }
        if (icon) {
            m_icon_registry->store(entry.action, *icon, {});
        } else {
            m_icon_registry->set_icon(entry.action,
                                      enabled ? "presence-tray-disabled" : "presence-symbol-close");
        }

        QString label;
        // Label precedence: disabled first, then now active when the current media's source lists
        // this player, else enabled.
        if (!enabled) {
            label = QCoreApplication::translate("Application", "disabled",
                                                "label next to a disabled media player");
        } else if (m_current_media && m_current_media->source &&
                   std::any_of(m_current_media->source->players.begin(),
                               m_current_media->source->players.end(),
                               [&](const media::MediaPlayer& playing) {
                                   return playing.identifier == entry.player.identifier;
                               })) {
            label = QCoreApplication::translate("Application", "now active",
                                                "label next to an active media player");
        } else {
            label = QCoreApplication::translate("Application", "enabled",
                                                "label next to an enabled media player");
        }
        // Example: a player named X that is enabled but not playing reads "X  •  enabled".
        entry.action->setText(QString::fromStdString(entry.player.display_name(true)).replace("&", "&&") +
                              QString::fromUtf8(label_separator) + label);
    }
}

void Application::handle_player_state(const media::MediaPlayer& player, bool enabled) {
    {
        std::lock_guard lock(m_settings->mutex());
        // The state is stored under the lock and saved before the menu and settings window are
        // refreshed, so both read the new value.
        m_settings->value().set_player_state(*m_players, player.identifier,
                                             Settings::State{enabled, true, false});
    }
    save_settings();
    ui_update_players();
    if (m_settings_window) {
        m_settings_window->sync();
    }
    // The pipeline requests come last, after the settings already hold the new state.
    if (m_pipeline) {
        m_pipeline->request_media_view();
        m_pipeline->request_run();
    }
}
