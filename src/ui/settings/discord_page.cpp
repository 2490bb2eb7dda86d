// The Discord page: the presence switch and the sharing state of each media player.

#include <algorithm>

#include <QCheckBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "ui/settings/clickable_label.h"
#include "ui/settings/settings_window.h"

namespace {

// What a click on the check box itself would deliver, so that the box shows its pressed look and
// toggles on release.
void send_left_button(QWidget* target, QEvent::Type type) {
    // For example, a 20×20 check box gives the local point (10, 10). The global position is mapped
    // from that same point, so both coordinates describe one spot.
    const QPointF centre = QRectF(target->rect()).center();
    QMouseEvent event(type, centre, target->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier,
                      QPointingDevice::primaryPointingDevice());
    // sendEvent delivers the event synchronously, so the event on the stack is still alive while
    // the box handles it.
    QCoreApplication::sendEvent(target, &event);
}

} // namespace

// Builds the Discord page: the presence group with the enable switch and the default-off option,
// and the players group whose list is rebuilt on every settings sync.
QVBoxLayout* SettingsWindow::new_discord_layout(QWidget* page) {
    auto* layout = new QVBoxLayout(page);

    auto* presence = new_group_box(tr("Presence", "discord settings group"), page, true);
    auto* presence_layout = new QVBoxLayout(presence);
    layout->addWidget(presence);

    auto* enable_row = new QHBoxLayout;
    presence_layout->addLayout(enable_row);
    auto* enable = new QCheckBox(tr("Enable presence", "discord setting: enable or disable the discord presence"));
    enable_row->addWidget(enable);
    enable_row->addStretch(0);
    // The signal blocker keeps a sync from firing toggled, which would call the toggle-presence
    // callback again.
    add_settings_syncer(enable, [this, enable] {
        const QSignalBlocker blocker(enable);
        enable->setChecked(with_settings([](const Settings& settings) { return settings.enabled; }));
    });
    // The application switches the presence and stores the setting itself.
    connect(enable, &QCheckBox::toggled, this, [this](bool checked) {
        // Every syncer runs again only when the callback reports success.
        if (invoke_callback("toggle presence", m_options.toggle_presence_callback, checked)) {
            sync_all_settings(true);
        }
    });

    add_plain_check_row(
        presence_layout,
        tr("Disable all players by default",
           "discord setting: ensures that all players are disabled by default and must be enabled explicitly to "
           "appear in the status"),
        [](Settings& settings) -> bool& { return settings.disable_all_players_by_default; },
        [this](Settings& settings, bool) {
            // Undecided states follow the new default; what the user decided stays.
            for (auto& [id, state] : settings.players.well_known) {
                if (!state.decided()) {
                    const auto player = m_options.player_manager->get_player(id);
                    // The default comes from the sharing policy for that player, which may itself
                    // have changed through the option just toggled.
                    state = Settings::State{m_options.sharing_policy->default_player_state(player), false, false};
                }
            }
        });

    auto* players = new_group_box(
        tr("Toggle presence per application",
           "discord settings group: overview over all media players and their enabled state"),
        page, false);
    players->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto* players_layout = new QVBoxLayout(players);
    players_layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(players);
    // The list sits inside a stacked layout so that each rebuild can put a new list widget in
    // place and drop the old one.
    auto* list_container = new QWidget;
    auto* list_stack = new QStackedLayout(list_container);
    players_layout->addWidget(list_container);

    auto* reset = new_push_button(tr("Reset to default", "reset an overridden setting"));
    auto* reset_row = new QHBoxLayout;
    players_layout->addLayout(reset_row);
    reset_row->addWidget(reset);
    reset_row->addStretch(0);
    connect(reset, &QPushButton::clicked, this, [this] {
        change_settings([this](Settings& settings) {
            // Unlike the default-off option above, this resets every well-known player, including
            // those the user decided on.
            for (auto& [id, state] : settings.players.well_known) {
                const auto player = m_options.player_manager->get_player(id);
                state = Settings::State{m_options.sharing_policy->default_player_state(player), false, false};
            }
        });
    });

    layout->addStretch(1);

    // The syncer is attached to the presence group but rebuilds the player list, so each settings
    // sync replaces the whole list.
    add_settings_syncer(presence, [this, players, list_stack] { rebuild_player_list(players, list_stack); });
    return layout;
}

// Collects the stored players the manager knows, filters and sorts them, builds a new list widget
// and swaps it in. Painting is held off on the group and its parent while this happens, so no
// half-built state is shown.
void SettingsWindow::rebuild_player_list(QGroupBox* group, QStackedLayout* list_stack) {
    QWidget* group_parent = group->parentWidget();
    group->setUpdatesEnabled(false);
    if (group_parent) {
        group_parent->setUpdatesEnabled(false);
    }

    struct Row {
        std::string id;
        std::string name;
        bool enabled;
    };
    // Ids that get_player cannot resolve are left out of the list.
    std::vector<Row> rows = with_settings([this](const Settings& settings) {
        std::vector<Row> result;
        for (const auto& [id, state] : settings.players.well_known) {
            if (const auto player = m_options.player_manager->get_player(id)) {
                result.push_back({id, player->name, state.enabled});
            }
        }
        return result;
    });
    // Listed: players that are enabled, have an Appearance tab or were seen in this run.
    const auto is_detected = m_options.is_player_detected_callback;
    // The detection callback is asked only about players that are disabled and have no tab. If it
    // throws, the error is logged and the row is hidden.
    std::erase_if(rows, [&](const Row& row) {
        if (row.enabled || m_player_tabs.contains(row.id)) {
            return false;
        }
        try {
            return !is_detected(row.id);
        } catch (const std::exception& e) {
            logging::error() << "Settings: The is player detected callback failed: " << e.what();
            return true;
        }
    });
    // Enabled players come first, then names in std::string byte order. For example, an enabled
    // "Zune" precedes a disabled "Amp", and "VLC" precedes "foobar" because uppercase letters sort
    // first.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.enabled != b.enabled) {
            return a.enabled;
        }
        return a.name < b.name;
    });

    auto* list = new QWidget;
    auto* list_layout = new QVBoxLayout(list);
    for (const auto& row : rows) {
        auto* row_layout = new QHBoxLayout;
        list_layout->addLayout(row_layout);

        auto* check = new QCheckBox;
        // The state is set before toggled is connected, so building the row changes no settings.
        check->setChecked(row.enabled);
        auto* name = new ClickableLabel;
        name->setTextFormat(Qt::PlainText);
        name->setText(QString::fromStdString(row.name));
        auto* icon = new ClickableLabel;
        // For example, a font height of 16 gives an 18×18 icon.
        const int side = QFontMetrics(name->font()).height() + 2;
        icon->setFixedSize(side, side);
        // A player with no icon, or a null one, still gets an empty label of the same fixed size,
        // so the names stay aligned.
        if (const auto found = m_options.player_icons->find(row.id);
            found != m_options.player_icons->end() && found->second) {
            icon->setPixmap(found->second->pixmap(side, side));
        }
        row_layout->addWidget(check);
        row_layout->addWidget(icon);
        row_layout->addWidget(name);
        row_layout->addStretch(0);

        connect(check, &QCheckBox::toggled, this, [this, id = row.id](bool checked) {
            change_settings([&](Settings& settings) {
                settings.players.well_known[id] = Settings::State{checked, true, false};
            });
        });
        // A press and a release on the icon or the name reach the check box as a left click on its
        // centre. The box shows its pressed look and toggles on release.
        for (ClickableLabel* label : {icon, name}) {
            connect(label, &ClickableLabel::pressed, check, [check] { send_left_button(check, QEvent::MouseButtonPress); });
            connect(label, &ClickableLabel::released, check,
                    [check] { send_left_button(check, QEvent::MouseButtonRelease); });
        }
    }
    list_layout->addStretch(1);

    list_stack->addWidget(list);
    // The new list is added and shown before the old ones go. The loop counts down because each
    // removal shifts the indices of later widgets. deleteLater defers each deletion to the event
    // loop.
    list_stack->setCurrentWidget(list);
    for (int i = list_stack->count() - 1; i >= 0; --i) {
        QWidget* old = list_stack->widget(i);
        if (old != list) {
            list_stack->removeWidget(old);
            old->deleteLater();
        }
    }

    group->setUpdatesEnabled(true);
    if (group_parent) {
        group_parent->setUpdatesEnabled(true);
    }
    // Runs after painting is enabled again, so the group resizes to the new number of rows and is
    // drawn at once.
    group->adjustSize();
    group->updateGeometry();
    group->repaint();
}
