/*
 * Applies light or dark styling to the whole UI. ui::derive_themes combines the settings overrides
 * with the observed system themes into one tray-icon theme and one app theme. Those two pick the
 * application palette, the menus' style sheet, the icon theme and the tray icon's icon override.
 * Menus to restyle are kept in m_menus and pruned of destroyed ones on each pass, and the open
 * settings and changelog windows are updated directly.
 */
#include <QIcon>
#include <QMenu>
#include <QStyleFactory>
#include <QSystemTrayIcon>

#include "app/application.h"
#include "ui/changelog_window.h"
#include "ui/components/qt/icon_registry.h"
#include "ui/settings/settings_window.h"
#include "ui/tray_theme.h"
#include "util/logging.h"

using components::system_theme::theme;

void Application::ui_update_theme() {
    Settings::AppTheme tray_icon_setting;
    Settings::AppTheme app_setting;
    {
        // Only the two override values are copied out under the lock, so derive_themes and all the
        // restyling run without holding it.
        std::lock_guard lock(m_settings->mutex());
        const auto& miscellaneous = m_settings->value().miscellaneous;
        tray_icon_setting = miscellaneous.tray_icon_theme_override;
        app_setting = miscellaneous.tray_menu_theme_override;
    }
    const auto themes = ui::derive_themes(tray_icon_setting, app_setting, m_theme_observer->tray_icon_theme(),
                                          m_theme_observer->app_theme());
    ui_update_theme(themes.tray_icon, themes.app);
}

void Application::ui_update_theme(theme tray_icon_theme, theme app_theme) {
    // Both themes must be resolved; with either one unknown nothing is changed and the previous
    // styling stays.
    if (tray_icon_theme == theme::unknown || app_theme == theme::unknown) {
        logging::error() << "Cannot update UI theme to unknown theme";
        return;
    }
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    if (app_theme == theme::dark) {
        set_dark_palette();
    } else {
        set_light_palette();
    }
    QIcon::setThemeName(ui::icon_theme_name(app_theme));
    m_icon_registry->set_override(m_tray_icon, ui::icon_theme_name(tray_icon_theme), "png", "png");
    m_icon_registry->reapply();
    if (m_changelog_widget) {
        m_changelog_widget->restyle(app_theme == theme::dark);
    }
}

// The observer's values are ignored and the themes derived again, so a settings override still
// wins over a system change.
void Application::ui_theme_change_handler(theme, theme) {
    ui_update_theme();
}

bool Application::ui_is_dark_theme() const {
    Settings::AppTheme app_setting;
    {
        std::lock_guard lock(m_settings->mutex());
        app_setting = m_settings->value().miscellaneous.tray_menu_theme_override;
    }
    // The tray half gets placeholder inputs because only the app theme of the result is read.
    return ui::derive_themes(Settings::AppTheme::None, app_setting, theme::unknown,
                             m_theme_observer->app_theme())
               .app == theme::dark;
}

void Application::set_light_palette() {
    apply_palette(ui::light_palette(QGuiApplication::palette()), ui::light_menu_style_sheet);
}

void Application::set_dark_palette() {
    apply_palette(ui::dark_palette(QGuiApplication::palette()), ui::dark_menu_style_sheet);
}

void Application::apply_palette(const QPalette& palette, const QString& menu_style_sheet) {
    QApplication::setPalette(palette);
    // Destroyed menus leave null pointers in m_menus; they are dropped first so the loop below
    // never dereferences one.
    std::erase_if(m_menus, [](const QPointer<QWidget>& menu) { return menu.isNull(); });
    for (const auto& menu : m_menus) {
        menu->setStyleSheet(menu_style_sheet);
    }
    m_palette = palette;
    // The window was given a palette of its own when it opened, which the application's no longer
    // reaches.
    if (m_settings_window) {
        m_settings_window->use_palette(palette);
    }
}
