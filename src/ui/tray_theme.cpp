/*
 * Turns the tray icon and app theme settings, together with the system's reported schemes, into
 * concrete light or dark choices, and builds the matching palettes. derive_themes resolves each
 * setting on its own, and icon_theme_name maps a result to an icon folder. light_palette and
 * dark_palette both pass through one helper that writes the shared colour table into the given
 * base palette.
 */
#include "ui/tray_theme.h"

#include <array>
#include <utility>

namespace ui {

namespace {

using Role = QPalette::ColorRole;

// Role, light colour, dark colour; applied in this order.
constexpr std::array<std::tuple<Role, const char*, const char*>, 14> palette_colours{{
    {QPalette::Window, "#FFFFFF", "#2D2D2D"},
    {QPalette::WindowText, "#000000", "#FFFFFF"},
    {QPalette::Base, "#FFFFFF", "#2D2D2D"},
    {QPalette::AlternateBase, "#EEEEEE", "#3D3D3D"},
    {QPalette::ToolTipBase, "#FCFCFC", "#3C3C3C"},
    {QPalette::ToolTipText, "#1B1B1B", "#F1F1F1"},
    {QPalette::Button, "#F8F8F8", "#454545"},
    {QPalette::ButtonText, "#000000", "#EEEEEE"},
    {QPalette::BrightText, "#505050", "#FFFFFF"},
    {QPalette::Link, "#307CD5", "#9EDAFE"},
    {QPalette::LinkVisited, "#307CD5", "#9EDAFE"},
    {QPalette::Highlight, "#F0F0F0", "#1E1E1E"},
    {QPalette::HighlightedText, "#000000", "#FFFFFF"},
    {QPalette::Text, "#000000", "#FFFFFF"},
}};

// Writes every row of the table into all colour groups, so active, inactive and disabled widgets
// get the same colour; roles absent from the table keep the base palette's brushes.
QPalette coloured(QPalette palette, bool dark) {
    for (const auto& [role, light_colour, dark_colour] : palette_colours) {
        palette.setBrush(QPalette::All, role, QColor(dark ? dark_colour : light_colour));
    }
    return palette;
}

// Maps an unknown system scheme to light, e.g. the System setting with an unknown tray scheme
// gives the light folder.
Theme known(Theme theme) {
    return theme == Theme::unknown ? Theme::light : theme;
}

} // namespace

Themes derive_themes(AppTheme tray_icon_setting, AppTheme app_setting, Theme system_tray_icon,
                     Theme system_app) {
    Themes themes;
    switch (tray_icon_setting) {
    case AppTheme::System:
        themes.tray_icon = known(system_tray_icon);
        break;
    // The tray setting names the glyph colour, and light glyphs sit in the dark folder, so Light
    // maps to dark and Dark to light.
    case AppTheme::Light:
        themes.tray_icon = Theme::dark;
        break;
    case AppTheme::Dark:
    case AppTheme::None:
        themes.tray_icon = Theme::light;
        break;
    }
    switch (app_setting) {
    case AppTheme::System:
        themes.app = known(system_app);
        break;
    case AppTheme::Dark:
        themes.app = Theme::dark;
        break;
    case AppTheme::Light:
    case AppTheme::None:
        themes.app = Theme::light;
        break;
    }
    return themes;
}

QString icon_theme_name(Theme theme) {
    return theme == Theme::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

QPalette light_palette(QPalette base) {
    return coloured(std::move(base), false);
}

QPalette dark_palette(QPalette base) {
    return coloured(std::move(base), true);
}

} // namespace ui
