#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QAction>
#include <QMenu>
#include <QObject>

namespace ui {

// Keeps a menu open when the clicked entry is a switch (checkable) or carries the keep-menu-open
// ActionProperty: the entry is triggered and the click goes no further. Every other click goes on as
// usual, which triggers the entry and closes the menu.
class KeepMenuOpenFilter : public QObject {
public:
    using QObject::QObject;

    // Filters the menu's clicks and shows its entries' tooltips.
    void watch(QMenu* menu);

    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The tray menu's fixed entries, top to bottom, and the invisible anchors before which other parts
// insert entries of their own (news hints, the player rows, update entries), so that every inserted
// entry keeps its place:
//   title, [news entries], news anchor, separator, status line, presence switch, [players section],
//   players anchor, separator, Settings, Donate, Help, Exit, [update entries], end anchor.
// An entry whose callback (or submenu) is not given is left out. UI thread.
class TrayMenu {
public:
    struct Entries {
        std::function<void()> open_home_page;
        std::function<void()> toggle_presence;
        std::function<void()> open_settings;
        std::function<void()> open_donation_page;
        QMenu* help_menu = nullptr; // not owned
        std::function<void()> quit;
        // Just before the menu shows, and after it hides.
        std::function<void()> before_show;
        std::function<void()> after_hide;
    };

    explicit TrayMenu(Entries entries);
    ~TrayMenu();
    TrayMenu(const TrayMenu&) = delete;
    TrayMenu& operator=(const TrayMenu&) = delete;

    QMenu* menu() const { return m_menu.get(); }
    KeepMenuOpenFilter* keep_open_filter() const { return m_filter.get(); }

    const std::shared_ptr<QAction>& title_action() const { return m_title; }
    const std::shared_ptr<QAction>& status_action() const { return m_status; }
    const std::shared_ptr<QAction>& presence_action() const { return m_presence; }
    const std::shared_ptr<QAction>& donate_action() const { return m_donate; }
    const std::shared_ptr<QAction>& exit_action() const { return m_exit; }
    QAction* news_anchor() const { return m_news_anchor.get(); }
    QAction* players_anchor() const { return m_players_anchor.get(); }
    QAction* end_anchor() const { return m_end_anchor.get(); }

    // The players section: a separator and the header "Toggle presence per application", then one
    // switch per player, all before the players anchor.
    void clear_players();
    // Adds the header when the section has none, then a switch that calls `toggled` with itself and its
    // new state.
    using PlayerToggled = std::function<void(const std::shared_ptr<QAction>& action, bool checked)>;
    std::shared_ptr<QAction> add_player(const QString& text, bool checked, PlayerToggled toggled);
    const std::vector<std::shared_ptr<QAction>>& player_section() const { return m_player_section; }

private:
    std::shared_ptr<QAction> make_action(const QString& text, const std::function<void()>& triggered);

    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<KeepMenuOpenFilter> m_filter;
    std::shared_ptr<QAction> m_title;
    std::shared_ptr<QAction> m_status;
    std::shared_ptr<QAction> m_presence;
    std::shared_ptr<QAction> m_settings;
    std::shared_ptr<QAction> m_donate;
    std::shared_ptr<QAction> m_exit;
    std::unique_ptr<QAction> m_news_anchor;
    std::unique_ptr<QAction> m_players_anchor;
    std::unique_ptr<QAction> m_end_anchor;
    std::shared_ptr<QAction> m_players_separator;
    std::shared_ptr<QAction> m_players_label;
    std::vector<std::shared_ptr<QAction>> m_player_section; // in the menu, in order
};

} // namespace ui
