/*
 * Builds the tray's QMenu with its fixed entries and hidden anchors, and lets switches in the menu
 * be toggled without closing it. TrayMenu owns the menu and each action through smart pointers and
 * hands the menu raw pointers. The menu is destroyed first, so it never refers to a freed action.
 * Player switches go in through add_player and out through clear_players, always just before the
 * players anchor. KeepMenuOpenFilter watches the menu and the help submenu for mouse releases.
 */
#include "ui/tray_menu.h"

#include <QCoreApplication>
#include <QMouseEvent>

#include "ui/tray_action_property.h"
#include "ui/tray_status.h"

namespace ui {

namespace {

// An anchor is a hidden action whose only job is to mark a position for insertAction.
std::unique_ptr<QAction> make_anchor() {
    auto anchor = std::make_unique<QAction>();
    anchor->setVisible(false);
    return anchor;
}

// The menu stays open only if the entry's data holds an ActionProperty with the keep_menu_open bit
// set. Missing data or data of another type counts as not set.
bool keeps_menu_open(const QVariant& data) {
    if (!data.isValid()) {
        return false;
    }
    if (data.canConvert<ActionProperty>()) {
        return (data.value<ActionProperty>().flags & ActionProperty::keep_menu_open) != 0;
    }
    return false;
}

} // namespace

void KeepMenuOpenFilter::watch(QMenu* menu) {
    menu->installEventFilter(this);
    menu->setToolTipsVisible(true);
}

bool KeepMenuOpenFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseButtonRelease) {
        return QObject::eventFilter(watched, event);
    }
    auto* menu = qobject_cast<QMenu*>(watched);
    // This is the entry under the pointer. A release outside any entry, or over a disabled entry,
    // is left to the menu.
    QAction* action = menu != nullptr ? menu->activeAction() : nullptr;
    if (action == nullptr || !action->isEnabled()) {
        return QObject::eventFilter(watched, event);
    }
    if (action->isCheckable() || keeps_menu_open(action->data())) {
        // Triggering by hand flips a checkable entry and emits triggered. Returning true keeps
        // QMenu from seeing the release, which is what would close it.
        action->activate(QAction::Trigger);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

TrayMenu::TrayMenu(Entries entries)
    : m_menu(std::make_unique<QMenu>(QString::fromUtf8(product_name))),
      m_filter(std::make_unique<KeepMenuOpenFilter>()) {
    // Registering the type lets QVariant hold and convert the ActionProperty values that
    // keeps_menu_open reads.
    qRegisterMetaType<ActionProperty>();

    m_title = make_action(QString::fromUtf8(product_name), entries.open_home_page);
    m_presence = make_action({}, entries.toggle_presence);
    m_presence->setCheckable(true);
    m_status = std::make_shared<QAction>();
    // Disabled, so the status line is shown greyed and ignores clicks.
    m_status->setEnabled(false);
    if (entries.open_settings) {
        m_settings = make_action(
            QCoreApplication::translate("Application", "Settings",
                                        "button: general settings, keep this short, ideally a single word"),
            entries.open_settings);
    }
    if (entries.open_donation_page) {
        m_donate = make_action(QCoreApplication::translate("Application", "Donate", "button"),
                               entries.open_donation_page);
        m_donate->setIconVisibleInMenu(false);
        m_donate->setToolTip(QCoreApplication::translate(
            "Application", "Support my work with a small donation", "donate button: hover text"));
    }
    m_exit = make_action(QCoreApplication::translate("Application", "Exit", "button: close the application"),
                         entries.quit);
    m_end_anchor = make_anchor();
    m_players_anchor = make_anchor();
    m_news_anchor = make_anchor();

    if (entries.before_show) {
        // The menu is the connection's context, so these slots are dropped along with the menu.
        QObject::connect(m_menu.get(), &QMenu::aboutToShow, m_menu.get(), entries.before_show);
    }
    if (entries.after_hide) {
        QObject::connect(m_menu.get(), &QMenu::aboutToHide, m_menu.get(), entries.after_hide);
    }
    m_filter->watch(m_menu.get());
    if (entries.help_menu != nullptr) {
        m_filter->watch(entries.help_menu);
    }

    m_menu->addAction(m_title.get());
    m_menu->addAction(m_news_anchor.get());
    m_menu->addSeparator();
    m_menu->addAction(m_status.get());
    m_menu->addAction(m_presence.get());
    m_menu->addAction(m_players_anchor.get());
    m_menu->addSeparator();
    if (m_settings) {
        m_menu->addAction(m_settings.get());
    }
    if (m_donate) {
        m_menu->addAction(m_donate.get());
    }
    if (entries.help_menu != nullptr) {
        m_menu->addMenu(entries.help_menu);
    }
    m_menu->addAction(m_exit.get());
    m_menu->addAction(m_end_anchor.get());
    m_menu->setMinimumWidth(200);

    // The separator and header live as long as this object, but they enter the menu only with the
    // first add_player.
    m_players_separator = std::make_shared<QAction>();
    m_players_separator->setSeparator(true);
    m_players_label = std::make_shared<QAction>(QCoreApplication::translate(
        "Application", "Toggle presence per application", "text above the list of detected media players"));
    m_players_label->setEnabled(false);
}

TrayMenu::~TrayMenu() {
    // The menu goes first, so that no action it shows outlives its place in it.
    m_menu.reset();
}

// The lambda holds a copy of the callback. With no callback the action still appears but triggers
// nothing.
std::shared_ptr<QAction> TrayMenu::make_action(const QString& text, const std::function<void()>& triggered) {
    auto action = std::make_shared<QAction>(text);
    if (triggered) {
        QObject::connect(action.get(), &QAction::triggered, action.get(), [triggered] { triggered(); });
    }
    return action;
}

void TrayMenu::clear_players() {
    // This also removes the separator and header, which stay alive in their members for the next
    // add_player.
    for (const auto& action : m_player_section) {
        m_menu->removeAction(action.get());
    }
    m_player_section.clear();
}

std::shared_ptr<QAction> TrayMenu::add_player(const QString& text, bool checked, PlayerToggled toggled) {
    // An empty section means the header is not in the menu yet, so the separator and header go in
    // before the first switch.
    if (m_player_section.empty()) {
        for (const auto& head : {m_players_separator, m_players_label}) {
            m_menu->insertAction(m_players_anchor.get(), head.get());
            m_player_section.push_back(head);
        }
    }
    auto action = std::make_shared<QAction>(text);
    action->setCheckable(true);
    action->setChecked(checked);
    QObject::connect(action.get(), &QAction::triggered, action.get(),
                     [toggled = std::move(toggled), weak = std::weak_ptr<QAction>(action)](bool state) {
                         if (auto self = weak.lock()) {
                             toggled(self, state);
                         }
                     });
    // Each switch goes right before the anchor, so switches appear in the order they were added.
    m_menu->insertAction(m_players_anchor.get(), action.get());
    m_player_section.push_back(action);
    return action;
}

} // namespace ui
