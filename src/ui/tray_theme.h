#pragma once

#include <QPalette>
#include <QString>

#include "config/settings_config_version.h"
#include "ui/components/system_theme.h"

namespace ui {

using Theme = components::system_theme::theme;
using AppTheme = SettingsConfigVersion<1>::AppTheme;

struct Themes {
    // Names the colour of the tray icon's glyphs' background: light picks the "light" icon folder
    // (dark glyphs), dark the "dark" folder (light glyphs).
    Theme tray_icon = Theme::light;
    // The palette and icon theme of the windows and menus.
    Theme app = Theme::light;
};

// The two themes from the two settings ("tray_icon_theme_override", "tray_menu_theme_override") and the
// system's two values. The tray icon setting names the colour of the glyphs ("light" glyphs need the
// dark folder), the app setting the colour of the windows; an unknown system scheme counts as light.
Themes derive_themes(AppTheme tray_icon_setting, AppTheme app_setting, Theme system_tray_icon,
                     Theme system_app);

// The icon folder of a theme under ":/icons": "light" or "dark".
QString icon_theme_name(Theme theme);

// `base` with the colours of the light or the dark app theme in every colour group.
QPalette light_palette(QPalette base);
QPalette dark_palette(QPalette base);

// Style the disabled entries of the menus (the status line, the per-player label).
inline constexpr const char* light_menu_style_sheet =
    "QMenu::item:disabled{color:#7A7A7A;background-color:#FFFFFF}";
inline constexpr const char* dark_menu_style_sheet =
    "QMenu::item:disabled{color:#A5A5A5;background-color:#444}";

} // namespace ui
