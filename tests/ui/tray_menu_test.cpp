/*
 * Checks how ui::TrayMenu lays out its entries, keeps invisible anchor actions as fixed insertion
 * points, and routes clicks. Each test builds the menu from an Entries set of callbacks and reads
 * it back through entries() as a flat list of texts. Foreign actions are inserted before the
 * anchors, and per-player switches are added and cleared. The last test calls the menu's keep-open
 * event filter directly with a mouse release on the active action. Its return value shows whether
 * the filter consumed the click or left it to Qt.
 */
#include <memory>
#include <vector>

#include <QMenu>
#include <QMouseEvent>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ui/tray_action_property.h"
#include "ui/tray_menu.h"

namespace {

using testing::ElementsAre;

// The menu's entries by text; separators as "-", invisible anchors as "^".
std::vector<QString> entries(const QMenu& menu) {
    std::vector<QString> texts;
    for (const auto* action : menu.actions()) {
        // Separators are tested before visibility, so a hidden separator still shows as "-". Any
        // other hidden action counts as an anchor.
        texts.push_back(action->isSeparator() ? "-" : !action->isVisible() ? "^" : action->text());
    }
    return texts;
}

// Counts how often each menu callback ran, so a test can prove which entry a trigger reached.
struct Clicks {
    int home = 0, presence = 0, settings = 0, donate = 0, quit = 0;
};

// Every callback captures clicks by reference, so the Clicks object must outlive the menu built
// from these entries. help may be null, as the keep-open test passes it.
ui::TrayMenu::Entries all_entries(Clicks& clicks, QMenu* help) {
    ui::TrayMenu::Entries e;
    e.open_home_page = [&] { ++clicks.home; };
    e.toggle_presence = [&] { ++clicks.presence; };
    e.open_settings = [&] { ++clicks.settings; };
    e.open_donation_page = [&] { ++clicks.donate; };
    e.help_menu = help;
    e.quit = [&] { ++clicks.quit; };
    return e;
}

TEST(TrayMenu, InsertedEntriesKeepTheirPlaceBeforeTheirAnchors) {
    Clicks clicks;
    QMenu help("Help");
    ui::TrayMenu tray(all_entries(clicks, &help));
    tray.status_action()->setText("Waiting for Discord");
    tray.presence_action()->setText("Presence is enabled");
    // Three anchors appear: one after the title, one after the presence line and one at the very
    // end.
    EXPECT_THAT(entries(*tray.menu()),
                ElementsAre("Corvala", "^", "-", "Waiting for Discord", "Presence is enabled", "^", "-",
                            "Settings", "Donate", "Help", "Exit", "^"));

    QAction update("Update available");
    // Inserting before an anchor puts the action just above it. Entries later added before the
    // same anchor stack in call order.
    tray.menu()->insertAction(tray.end_anchor(), &update);
    // The first player also brings a separator and the "Toggle presence per application" heading,
    // both placed above the player anchor. The anchor stays below the last player, so VLC lands
    // after mpv.
    tray.add_player("mpv", true, [](const std::shared_ptr<QAction>&, bool) {});
    QAction news("News");
    tray.menu()->insertAction(tray.news_anchor(), &news);
    tray.add_player("VLC", false, [](const std::shared_ptr<QAction>&, bool) {});
    EXPECT_THAT(entries(*tray.menu()),
                ElementsAre("Corvala", "News", "^", "-", "Waiting for Discord", "Presence is enabled", "-",
                            "Toggle presence per application", "mpv", "VLC", "^", "-", "Settings", "Donate",
                            "Help", "Exit", "Update available", "^"));

    // Removes the players together with their separator and heading, giving back the earlier
    // layout. Foreign entries such as News and Update stay where they were.
    tray.clear_players();
    EXPECT_THAT(entries(*tray.menu()),
                ElementsAre("Corvala", "News", "^", "-", "Waiting for Discord", "Presence is enabled", "^",
                            "-", "Settings", "Donate", "Help", "Exit", "Update available", "^"));
    EXPECT_TRUE(tray.player_section().empty());

    // Triggering the actions runs the matching Entries callbacks, once each.
    tray.title_action()->trigger();
    tray.donate_action()->trigger();
    tray.exit_action()->trigger();
    EXPECT_EQ(clicks.home, 1);
    EXPECT_EQ(clicks.donate, 1);
    EXPECT_EQ(clicks.quit, 1);
    // The status line is disabled, so it only informs. The donate entry shows no icon inside the
    // menu.
    EXPECT_FALSE(tray.status_action()->isEnabled());
    EXPECT_FALSE(tray.donate_action()->isIconVisibleInMenu());
    EXPECT_GE(tray.menu()->minimumWidth(), 200);
}

// Only quit is set, so settings, donate and help are left out and just one separator stays before
// Exit. The title still appears without open_home_page.
TEST(TrayMenu, EntriesWithoutAnActionAreLeftOut) {
    ui::TrayMenu::Entries e;
    e.quit = [] {};
    ui::TrayMenu tray(e);
    tray.status_action()->setText("Click to enable");
    tray.presence_action()->setText("Presence disabled");
    EXPECT_THAT(entries(*tray.menu()), ElementsAre("Corvala", "^", "-", "Click to enable",
                                                   "Presence disabled", "^", "-", "Exit", "^"));
}

TEST(TrayMenu, SwitchesAndMarkedEntriesKeepTheMenuOpen) {
    Clicks clicks;
    ui::TrayMenu tray(all_entries(clicks, nullptr));
    std::vector<bool> toggles;
    // The callback receives the same shared_ptr that player_section holds last, plus the new
    // checked state.
    const auto player =
        tray.add_player("mpv", false, [&](const std::shared_ptr<QAction>& action, bool checked) {
            EXPECT_EQ(action, tray.player_section().back());
            toggles.push_back(checked);
        });
    QAction marked("Dismiss");
    // Only an ActionProperty carrying keep_menu_open marks an action. An ActionProperty with flags
    // 0 and plain integer data both leave it unmarked.
    marked.setData(QVariant::fromValue(ui::ActionProperty{ui::ActionProperty::keep_menu_open}));
    QAction unmarked("Read");
    unmarked.setData(QVariant::fromValue(ui::ActionProperty{0}));
    QAction other("Other");
    other.setData(1);
    int marked_clicks = 0;
    QObject::connect(&marked, &QAction::triggered, [&] { ++marked_clicks; });
    for (auto* action : {&marked, &unmarked, &other}) {
        tray.menu()->insertAction(tray.news_anchor(), action);
    }

    tray.menu()->popup(QPoint(0, 0));
    // Makes the action active and feeds the filter a left-button release at (1, 1). The result is
    // true when the filter swallowed the event.
    const auto release = [&](QAction* action) {
        tray.menu()->setActiveAction(action);
        QMouseEvent event(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        return tray.keep_open_filter()->eventFilter(tray.menu(), &event);
    };
    // For the presence switch the filter runs toggle_presence and sets the check mark itself, with
    // the menu kept open.
    EXPECT_TRUE(release(tray.presence_action().get()));
    EXPECT_EQ(clicks.presence, 1);
    EXPECT_TRUE(tray.presence_action()->isChecked());
    // The player switch goes from unchecked to checked, so its callback receives true.
    EXPECT_TRUE(release(player.get()));
    EXPECT_THAT(toggles, ElementsAre(true));
    EXPECT_TRUE(release(&marked));
    EXPECT_EQ(marked_clicks, 1);
    // Everything else goes on to Qt, which triggers it and closes the menu.
    EXPECT_FALSE(release(&unmarked));
    EXPECT_FALSE(release(&other));
    // The filter returns false without triggering donate. Because eventFilter is called directly,
    // Qt never handles the event, and clicks.donate stays 0.
    EXPECT_FALSE(release(tray.donate_action().get()));
    EXPECT_EQ(clicks.donate, 0);
    // Closes the popup so it does not stay open into later tests.
    tray.menu()->hide();
}

} // namespace
