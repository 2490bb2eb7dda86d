#include <utility>
#include <vector>

#include <QGuiApplication>
#include <QPalette>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

#include "support/wait.h"
#include "ui/components/system_theme.h"
#include "ui/tray_theme.h"

namespace {

using components::system_theme::observer;
using components::system_theme::theme;

// A change of the system's theme, delivered as the platform plugins deliver it.
void platform_theme_change() {
    QWindowSystemInterface::handleThemeChange(nullptr);
    QWindowSystemInterface::flushWindowSystemEvents();
}

TEST(SystemTheme, PollsAlwaysReportAndChangesOnlyWhenTheSchemeChanged) {
    theme system = theme::light;
    observer watcher([&] { return system; });
    std::vector<std::pair<theme, theme>> calls;
    watcher.poll(); // before a callback: fills the values, calls nothing
    EXPECT_EQ(watcher.app_theme(), theme::light);
    watcher.callback = [&](theme a, theme b) { calls.emplace_back(a, b); };

    watcher.poll();
    watcher.poll();
    EXPECT_EQ(calls.size(), 2u);

    watcher.check();
    EXPECT_EQ(calls.size(), 2u) << "no change, no call";

    system = theme::dark;
    watcher.check();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls.back(), std::make_pair(theme::dark, theme::dark));
    EXPECT_EQ(watcher.tray_icon_theme(), theme::dark);
}

TEST(SystemTheme, FollowsThePlatformsThemeChangesWithoutAWindow) {
    // A tray-only process: Qt has no window to tell.
    ASSERT_TRUE(QGuiApplication::topLevelWindows().isEmpty());
    theme system = theme::light;
    observer watcher([&] { return system; });
    test::Counter calls;
    watcher.callback = [&](theme, theme) { calls.increment(); };
    watcher.subscribe();
    watcher.poll();
    ASSERT_EQ(calls.value(), 1);

    system = theme::dark;
    // One switch announced three times makes one check.
    for (int i = 0; i < 3; ++i) {
        platform_theme_change();
    }
    EXPECT_TRUE(test::wait_until([&] { return calls.value() == 2; }));
    EXPECT_EQ(watcher.app_theme(), theme::dark);

    system = theme::light;
    platform_theme_change();
    EXPECT_TRUE(test::wait_until([&] { return calls.value() == 3; }));
    EXPECT_EQ(watcher.app_theme(), theme::light);
}

TEST(SystemTheme, ReadingUnderTheApplicationsPaletteSetsOffNoFurtherCheck) {
    // The application has a palette of its own, so each reading swaps palettes, which Qt announces
    // with events of its own, some of them posted for later.
    QGuiApplication::setPalette(ui::dark_palette(QGuiApplication::palette()));
    int readings = 0;
    observer watcher([&] {
        ++readings;
        return components::system_theme::read_palette_theme();
    });
    watcher.subscribe();
    platform_theme_change();
    test::wait_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(readings, 1);
    QGuiApplication::setPalette(QPalette());
}

TEST(SystemTheme, ThePlatformsPaletteDecidesUnderTheApplicationsOwn) {
    const QPalette original = QGuiApplication::palette();
    const theme platform = components::system_theme::read_palette_theme();
    ASSERT_NE(platform, theme::unknown);
    // The application's own dark palette is not the system's scheme.
    QGuiApplication::setPalette(ui::dark_palette(original));
    EXPECT_EQ(components::system_theme::read_palette_theme(), platform);
    EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window).name(), "#2d2d2d")
        << "the own palette stays";
    QGuiApplication::setPalette(QPalette());
}

} // namespace
