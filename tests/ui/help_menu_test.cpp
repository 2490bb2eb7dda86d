/*
 * Checks the help menu built by ui::create_help_menu: the order and texts of its entries, which
 * entries ask the set_icon handler for an icon, and what triggering each entry does. The menu
 * comes back as a raw pointer that the test owns through unique_ptr. The created actions are also
 * returned through the vector argument, one per non-separator entry.
 */
#include "ui/help_menu.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

#include "url_catcher.h"

namespace {

TEST(HelpMenuTest, EntriesInOrderWithTheVersionLineDisabledAndThemedIcons) {
    std::vector<std::shared_ptr<QAction>> actions;
    QStringList icons;
    ui::HelpMenuHandlers handlers;
    // Records each icon request as "text = name", so the checks below can see which entries asked
    // for an icon and which icon they named.
    handlers.set_icon = [&](QAction* action, const QString& name) { icons << action->text() + " = " + name; };
    std::unique_ptr<QMenu> menu(ui::create_help_menu({}, handlers, actions));

    EXPECT_EQ(menu->title(), "Help");
    QStringList texts;
    for (auto* action : menu->actions()) {
        texts << (action->isSeparator() ? "---" : action->text());
        EXPECT_FALSE(action->isCheckable());
    }
    EXPECT_EQ(texts, QStringList({"You are using version 2.3.2", "---", "Something is not working",
                                  "Submit detected media players", "Report a problem on GitHub",
                                  "Join our Discord server", "What's coming next?", "Star the project on GitHub",
                                  "Support development with a donation", "---", "View the latest news",
                                  "View changelog", "About", "---", "Privacy Notice", "---"}));
    EXPECT_FALSE(menu->actions().first()->isEnabled());
    // Twelve non-separator entries are kept in the vector. The version line is the only one
    // without an icon, which leaves eleven.
    EXPECT_EQ(actions.size(), 12u);
    EXPECT_EQ(icons.size(), 11); // all but the version line
    EXPECT_TRUE(icons.contains("About = presence-symbol-info"));
    EXPECT_TRUE(icons.contains("Privacy Notice = presence-symbol-open"));
}

TEST(HelpMenuTest, EntriesOpenTheirPagesAndCallTheirHandlers) {
    test::UrlCatcher catcher;
    std::vector<std::shared_ptr<QAction>> actions;
    QStringList called;
    int players = 0;
    ui::HelpMenuHandlers handlers;
    // Each call bumps the counter, so the two submissions below yield body=1 and body=2. This
    // shows the URL is asked for anew on every trigger.
    handlers.players_submit_url = [&] { return "https://github.com/corvala/corvala/issues/new?body=" + std::to_string(++players); };
    handlers.show_latest_news = [&] { called << "news"; };
    handlers.show_changelog = [&] { called << "changelog"; };
    handlers.open_about = [&] { called << "about"; };
    std::unique_ptr<QMenu> menu(ui::create_help_menu({}, handlers, actions));
    for (auto* action : menu->actions()) {
        action->trigger();
    }
    // Index 3 is the submit entry, because index 1 is a separator. It is triggered a second time
    // to produce the second URL.
    menu->actions().at(3)->trigger();
    EXPECT_EQ(called, QStringList({"news", "changelog", "about"}));
    // The news, changelog and about entries call their handlers and open no page, so they are
    // absent here. The privacy link is built from the same version number as the version line.
    EXPECT_EQ(catcher.urls(), QStringList({"https://corvala.app/help/troubleshooting",
                                           "https://github.com/corvala/corvala/issues/new?body=1",
                                           "https://github.com/corvala/corvala/issues/new/choose",
                                           "https://discord.gg/corvala", "https://corvala.app/roadmap",
                                           "https://github.com/corvala/corvala", "https://corvala.app/donate",
                                           "https://github.com/corvala/corvala/blob/v2.3.2/PRIVACY.md",
                                           "https://github.com/corvala/corvala/issues/new?body=2"}));
}

} // namespace
