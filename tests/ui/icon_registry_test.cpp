/*
 * Checks that the light and dark icon themes are compiled into Qt resources and resolved by
 * QIcon::fromTheme. It also exercises icon_registry, which sets icons on targets held through
 * shared_ptr and remembers each target's icon name and any override folder. Icons are compared by
 * rendering both to a 64x64 ARGB32 image, so equal pixels count as the same icon. FakeTarget
 * provides only a setIcon method, recording the last icon and how many times it was set.
 */
#include <memory>

#include <QIcon>
#include <QImage>

#include <gtest/gtest.h>

#include "ui/components/qt/icon_registry.h"

namespace {

using components::qt::icon_registry;

struct FakeTarget {
    void setIcon(const QIcon& icon) {
        last = icon;
        ++calls;
    }
    QIcon last;
    int calls = 0;
};

QImage rendered(const QIcon& icon) {
    // Converting to one pixel format makes QImage equality compare pixels rather than storage
    // formats.
    return icon.pixmap(64, 64).toImage().convertToFormat(QImage::Format_ARGB32);
}

QImage themed_file(const char* theme, const char* name) {
    return rendered(QIcon(QString(":/icons/%1/png/%2.png").arg(theme, name)));
}

TEST(IconRegistry, BothIconThemesAreCompiledInAndFoundByName) {
    for (const char* theme : {"light", "dark"}) {
        QIcon::setThemeName(theme);
        for (const char* name : {"presence-tray", "presence-tray-disabled", "presence-tray-active",
                                 "presence-tray-active-paused", "presence-symbol-donate",
                                 "presence-symbol-open", "presence-symbol-info", "presence-symbol-close"}) {
            SCOPED_TRACE(std::string(theme) + "/" + name);
            // Every theme icon file must be a 512x512 image with alpha. Looking it up by name
            // through the current theme must render the same pixels as the file.
            const QImage file(QString(":/icons/%1/png/%2.png").arg(theme, name));
            ASSERT_FALSE(file.isNull());
            EXPECT_EQ(file.size(), QSize(512, 512));
            EXPECT_TRUE(file.hasAlphaChannel());
            EXPECT_EQ(rendered(QIcon::fromTheme(name)), themed_file(theme, name));
        }
    }
    // The two themes draw the same glyph in opposite colours.
    EXPECT_NE(themed_file("light", "presence-tray"), themed_file("dark", "presence-tray"));
    // The app logo lives outside the theme folders and is loaded by its resource path directly.
    EXPECT_FALSE(QImage(":icons/logo-app-circle.png").isNull());
}

TEST(IconRegistry, AnOverrideFolderWinsAndReloadsTheIcon) {
    QIcon::setThemeName("light");
    icon_registry registry;
    auto tray = std::make_shared<FakeTarget>();

    registry.set_icon(tray, "presence-tray-active");
    EXPECT_EQ(rendered(tray->last), themed_file("light", "presence-tray-active"));

    // Setting an override on a target that already has an icon reapplies that icon from the
    // override folder at once, hence the second setIcon call.
    registry.set_override(tray, "dark", "png", "png");
    EXPECT_EQ(tray->calls, 2);
    EXPECT_EQ(rendered(tray->last), themed_file("dark", "presence-tray-active"));

    // A name the override folder lacks falls back to the icon theme.
    QIcon::setThemeName("light");
    // A folder with no file for the name falls back to the current theme.
    registry.set_override(tray, "nowhere", "png", "png");
    EXPECT_EQ(rendered(tray->last), themed_file("light", "presence-tray-active"));

    // An override only recorded (no icon yet) is used by the next set_icon.
    auto other = std::make_shared<FakeTarget>();
    registry.set_override(other, "dark", "png", "png");
    // No icon name is known for this target yet, so recording the override calls setIcon zero
    // times.
    EXPECT_EQ(other->calls, 0);
    registry.set_icon(other, "presence-symbol-close");
    EXPECT_EQ(rendered(other->last), themed_file("dark", "presence-symbol-close"));
    // icon_name looks a target up by its raw pointer and returns the name last set.
    EXPECT_EQ(registry.icon_name(other.get()), "presence-symbol-close");
}

TEST(IconRegistry, ReapplySetsEveryLiveIconAgainAndForgetsTheGone) {
    QIcon::setThemeName("light");
    icon_registry registry;
    auto kept = std::make_shared<FakeTarget>();
    auto dropped = std::make_shared<FakeTarget>();
    auto action = std::make_shared<QAction>();
    registry.set_icon(kept, "presence-tray");
    registry.set_icon(dropped, "presence-tray");
    registry.set_icon(action, "presence-symbol-info");
    EXPECT_EQ(registry.size(), 3u);

    // The weak_ptr shows the registry held no owning reference: resetting the test's shared_ptr
    // destroys the target.
    const std::weak_ptr<FakeTarget> watch = dropped;
    dropped.reset();
    EXPECT_TRUE(watch.expired()) << "the registry never keeps a target alive";
    // reapply drops the expired entry, so the count falls from three to two. Each live target gets
    // one more setIcon, which makes two calls in all for the kept one.
    registry.reapply();
    EXPECT_EQ(registry.size(), 2u);
    EXPECT_EQ(kept->calls, 2);

    // clear_icon empties the action's icon and removes its entry, so a later reapply leaves the
    // action blank.
    registry.clear_icon(action);
    EXPECT_TRUE(action->icon().isNull());
    EXPECT_EQ(registry.size(), 1u);
    registry.reapply();
    EXPECT_TRUE(action->icon().isNull());
}

} // namespace
