/*
 * Reacts to an available update by adding a disabled hint and a download entry to the tray menu
 * once, then showing the changelog popup for that version on every call.
 */
#include <QMenu>

#include "app/application.h"
#include "ui/components/qt/icon_registry.h"
#include "ui/format_qstring.h"
#include "ui/product_links.h"
#include "ui/tray_menu.h"
#include "ui/web_link.h"

void Application::ui_on_update_available(const std::string& version) {
    // Once per process: after an in-process reload the new tray menu gets no update entries, while
    // the update popup still opens.
    static bool entries_added = false;
    if (!entries_added) {
        entries_added = true;
        m_update_hint_action = std::make_shared<QAction>(tr("New version available", "update hint text"));
        // Disabled so the hint reads as plain text, not a clickable entry.
        m_update_hint_action->setEnabled(false);
        m_update_download_action = std::make_shared<QAction>(format_qstring(
            tr("Click to download version {version}", "update button"), fmt::arg("version", version)));
        m_icon_registry->set_icon(m_update_download_action, "presence-symbol-info");
        QObject::connect(m_update_download_action.get(), &QAction::triggered, this,
                         [] { ui::open_web_link(QString::fromStdString(ui::ProductLinks{}.download)); });
        // m_menu_actions holds the shared pointers; the menu only refers to the raw actions.
        m_menu_actions.push_back(m_update_hint_action);
        m_menu_actions.push_back(m_update_download_action);
        QMenu* menu = m_tray_menu->menu();
        // Each item is inserted before end_anchor in turn, so the menu shows the separator, then
        // the hint, then the download entry.
        menu->insertSeparator(m_tray_menu->end_anchor());
        menu->insertAction(m_tray_menu->end_anchor(), m_update_hint_action.get());
        menu->insertAction(m_tray_menu->end_anchor(), m_update_download_action.get());
    }
    show_update_available_changelog(version);
}
