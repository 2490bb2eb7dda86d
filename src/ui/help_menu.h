#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/product_links.h"

class QAction;
class QMenu;

namespace ui {

struct HelpMenuHandlers {
    // Asked when the entry is chosen, so that it lists the players recorded up to then.
    std::function<std::string()> players_submit_url;
    std::function<void()> show_latest_news;
    std::function<void()> show_changelog;
    std::function<void()> open_about;
    // Sets a themed icon through the icon registry, so that a theme change renews it.
    std::function<void(QAction*, const QString& icon_name)> set_icon;
};

// The tray's Help submenu: the running version (disabled), help and community links, news,
// changelog and about, and the privacy notice. The menu has no parent (the caller owns it); its
// entries are appended to `actions`, which must outlive it. Main thread.
QMenu* create_help_menu(const ProductLinks& links, const HelpMenuHandlers& handlers,
                        std::vector<std::shared_ptr<QAction>>& actions, const QString& version = "2.3.2");

} // namespace ui
