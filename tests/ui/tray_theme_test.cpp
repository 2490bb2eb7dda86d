/*
 * Checks ui::derive_themes, which turns the tray icon and application settings plus the system's
 * scheme into the theme of the tray icon folder and of the application. It also checks the light
 * and dark palettes built over a base palette and icon_theme_name for both themes.
 */
#include <gtest/gtest.h>

#include "ui/tray_theme.h"

namespace {

using ui::AppTheme;
using ui::Theme;

TEST(TrayTheme, SettingsAndTheSystemDecideBothThemes) {
    struct Case {
        const char* name;
        AppTheme tray_icon_setting;
        AppTheme app_setting;
        Theme system;
        Theme tray_icon;
        Theme app;
    };
    // The tray icon theme names a folder whose glyphs contrast with it, so a Light setting yields
    // the dark folder. None ignores a dark system and gives light for both. An unknown scheme is
    // treated as light.
    const Case cases[] = {
        {"both follow a light system", AppTheme::System, AppTheme::System, Theme::light, Theme::light,
         Theme::light},
        {"both follow a dark system", AppTheme::System, AppTheme::System, Theme::dark, Theme::dark,
         Theme::dark},
        {"light glyphs need the dark folder", AppTheme::Light, AppTheme::System, Theme::light, Theme::dark,
         Theme::light},
        {"dark glyphs need the light folder", AppTheme::Dark, AppTheme::Dark, Theme::dark, Theme::light,
         Theme::dark},
        {"no setting at all", AppTheme::None, AppTheme::None, Theme::dark, Theme::light, Theme::light},
        {"an unknown system scheme counts as light", AppTheme::System, AppTheme::System, Theme::unknown,
         Theme::light, Theme::light},
    };
    for (const auto& c : cases) {
        // The same system scheme is passed for both of derive_themes' scheme parameters.
        const auto themes = ui::derive_themes(c.tray_icon_setting, c.app_setting, c.system, c.system);
        EXPECT_EQ(themes.tray_icon, c.tray_icon) << c.name;
        EXPECT_EQ(themes.app, c.app) << c.name;
    }
    EXPECT_EQ(ui::icon_theme_name(Theme::light), "light");
    EXPECT_EQ(ui::icon_theme_name(Theme::dark), "dark");
}

TEST(TrayTheme, PalettesColourEveryGroupAndKeepTheRest) {
    QPalette base;
    base.setColor(QPalette::Mid, QColor("#123456"));
    // Each palette sets Window, Text and Link in the Active, Inactive and Disabled groups. A role
    // it does not touch, Mid here, keeps the base's colour.
    for (const auto& [palette, window, text, link] :
         {std::tuple{ui::light_palette(base), "#ffffff", "#000000", "#307cd5"},
          std::tuple{ui::dark_palette(base), "#2d2d2d", "#ffffff", "#9edafe"}}) {
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            EXPECT_EQ(palette.color(group, QPalette::Window).name(), window);
            EXPECT_EQ(palette.color(group, QPalette::Text).name(), text);
            EXPECT_EQ(palette.color(group, QPalette::Link).name(), link);
        }
        EXPECT_EQ(palette.color(QPalette::Mid).name(), "#123456");
    }
}

} // namespace
