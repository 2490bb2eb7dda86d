/*
 * Builds the Help menu of Application and the actions behind it. The menu calls back into the
 * application for the link that submits detected players, the latest news, the changelog and the
 * about window. The about window is given callbacks that reach the application only through a
 * QPointer.
 */
#include "ui/help_menu.h"

#include <QMenu>
#include <QPointer>

#include "app/application.h"
#include "online/players_submit_url.h"
#include "ui/about_window.h"
#include "ui/components/qt/icon_registry.h"
#include "ui/first_start_window.h"
#include "ui/fix_rtl.h"
#include "ui/product_links.h"

QMenu* Application::populate_help_menu() {
    ui::HelpMenuHandlers handlers;
    handlers.players_submit_url = [this] { return get_players_submit_url(); };
    handlers.show_latest_news = [this] { show_latest_news_or_empty_hint(); };
    handlers.show_changelog = [this] { show_entire_changelog(); };
    handlers.open_about = [this] { open_about_window(); };
    // The registry holds its targets weakly, so the icons are set once the entries are shared.
    std::vector<std::pair<const QAction*, QString>> icons;
    // Only records the pairs here; the registry receives them below, once the actions are held by
    // m_menu_actions.
    handlers.set_icon = [&icons](QAction* action, const QString& name) { icons.emplace_back(action, name); };
    m_help_menu.reset(ui::create_help_menu(ui::ProductLinks{}, handlers, m_menu_actions, version_text));
    // Each recorded raw pointer is matched against m_menu_actions, so the registry is given the
    // shared pointer that owns the action; a pointer that is not found gets no icon.
    for (const auto& [target, name] : icons) {
        for (const auto& action : m_menu_actions) {
            if (action.get() == target) {
                m_icon_registry->set_icon(action, name);
            }
        }
    }
    m_menus.emplace_back(m_help_menu.get());
    return m_help_menu.get();
}

std::string Application::get_players_submit_url() const {
    online::PlayersSubmitLookup lookup;
    // A detected player counts as known when the player registry has a well-known entry for its
    // interface and platform id.
    lookup.known = [this](const online::DetectedPlayer& player) {
        return m_players->is_well_known(media::MediaPlayerIdentifier(player.interface, player.platform_id)) !=
               nullptr;
    };
    // Reads the settings under their mutex; a player with no stored state gives nullopt rather
    // than false.
    lookup.enabled = [this](const online::DetectedPlayer& player) -> std::optional<bool> {
        std::lock_guard lock(m_settings->mutex());
        const auto state = m_settings->value().get_player_state(
            *m_players, media::MediaPlayerIdentifier(player.interface, player.platform_id));
        return state ? std::optional<bool>(state->enabled) : std::nullopt;
    };
    return online::players_submit_url(ui::ProductLinks{}.new_issue(), m_detected_players, lookup,
                                      version_text);
}

std::optional<std::string> Application::get_license_file_url() const {
    return ui::license_file_url(QCoreApplication::arguments());
}

QString Application::fix_rtl(const QString& html) const {
    return ui::fix_rtl(html, layoutDirection());
}

void Application::open_about_window() {
    ui::AboutWindowOptions options;
    options.dark = ui_is_dark_theme();
    options.license_url = get_license_file_url();
    options.direction = layoutDirection();
    // The window may be closed after this application has gone (it is not one of its members).
    options.shown = [app = QPointer<Application>(this)] {
        if (app) {
            app->hint_window_opened();
        }
    };
    options.destroyed = [app = QPointer<Application>(this)] {
        if (app) {
            app->hint_window_closed();
        }
    };
    ui::open_about_window(options);
}
