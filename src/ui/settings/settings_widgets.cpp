// Settings syncers, the setter rule and the widget builders that every page shares.

#include <stdexcept>

#include <QCheckBox>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "ui/settings/run_on_main_thread.h"
#include "ui/settings/settings_window.h"

// Throws before registering anything when sync is empty.
void SettingsWindow::add_settings_syncer(QWidget* widget, std::function<void()>&& sync) {
    if (!sync) {
        throw std::invalid_argument("The settings syncer cannot be empty");
    }
    // Run once now so a new control shows the stored value from the start.
    sync();
    m_settings_syncers.push_back({widget, std::move(sync)});
}

void SettingsWindow::sync_all_settings(bool only_visible) {
    // Requests coalesce: one pass after the current event reads everything they changed.
    m_sync_pending_all = m_sync_pending_all || !only_visible;
    if (m_sync_pending) {
        return;
    }
    m_sync_pending = true;
    // Posted with the window as context, so a pass still queued when the window is destroyed is
    // dropped.
    run_on_main_thread(this, [this] { run_settings_syncers(); });
}

void SettingsWindow::run_settings_syncers() {
    const bool all = m_sync_pending_all;
    // The flags are cleared before any syncer runs, so a sync requested during the pass posts a
    // new pass instead of being lost.
    m_sync_pending = false;
    m_sync_pending_all = false;
    // Syncers of deleted widgets are removed for good.
    std::erase_if(m_settings_syncers, [](const SettingsSyncer& syncer) { return syncer.widget.isNull(); });
    // By index and through copies: a syncer may register further syncers.
    for (std::size_t i = 0; i < m_settings_syncers.size(); ++i) {
        const QPointer<QWidget> widget = m_settings_syncers[i].widget;
        if (widget && (all || widget->isVisible())) {
            // Copied out because a sync may append to the vector and reallocate it; syncers
            // appended during the pass are visited too, after having run once on registration.
            const auto sync = m_settings_syncers[i].sync;
            sync();
        }
    }
}

bool SettingsWindow::change_settings(const std::function<void(Settings&)>& change) {
    // The change runs under the settings lock; saving follows with no lock held.
    with_settings(change);
    // False only when the window was deleted during the save; a save callback that throws is
    // logged and the controls are still re-synced.
    if (!save_settings()) {
        return false;
    }
    sync_all_settings(true);
    return true;
}

bool SettingsWindow::save_settings() {
    const auto manager = m_options.settings_manager;
    // The manager is passed from a local copy, not from the options, which go with the window if
    // the callback deletes it.
    return invoke_callback("save settings", m_options.save_settings_callback, *manager);
}

bool SettingsWindow::save_stats() {
    const auto manager = m_options.stats_manager;
    return invoke_callback("save stats", m_options.save_stats_callback, *manager);
}

QCheckBox* SettingsWindow::add_plain_check_row(QBoxLayout* group, const QString& text, BoolSetting setting,
                                               FurtherChange further) {
    auto* row = new QHBoxLayout;
    group->addLayout(row);
    auto* check = new QCheckBox(text);
    row->addWidget(check);
    row->addStretch();
    add_settings_syncer(check, [this, check, setting] {
        const QSignalBlocker blocker(check);
        check->setChecked(with_settings([setting](Settings& settings) { return setting(settings); }));
    });
    connect(check, &QCheckBox::toggled, this, [this, setting, further = std::move(further)](bool checked) {
        // Capturing by reference holds because change_settings runs the change before it returns.
        change_settings([&](Settings& settings) {
            setting(settings) = checked;
            if (further) {
                further(settings, checked);
            }
        });
    });
    return check;
}

QGroupBox* SettingsWindow::new_group_box(const QString& title, QWidget* parent, bool owned) {
    auto* box = create_object<QGroupBox>(owned, title, parent);
    // The title keeps a little distance from the frame's leading corner.
    const char* side = layoutDirection() == Qt::RightToLeft ? "right" : "left";
    box->setStyleSheet(QString("QGroupBox::title { margin-%1: .25em; }").arg(side));
    return box;
}

QWidget* SettingsWindow::new_separator_widget(QWidget* parent, bool owned) {
    auto* line = create_object<QFrame>(owned, parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // The effect is a child of the line and is deleted with it.
    auto* effect = new QGraphicsOpacityEffect(line);
    effect->setOpacity(0.1);
    line->setGraphicsEffect(effect);
    line->setAutoFillBackground(true);
    return line;
}

QHBoxLayout* SettingsWindow::new_info_text_layout(const QString& text, QWidget* parent, bool owned) {
    auto* layout = create_object<QHBoxLayout>(owned, parent);
    auto* label = create_object<QLabel>(owned, text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    label->setOpenExternalLinks(true);
    auto* effect = new QGraphicsOpacityEffect(label);
    effect->setOpacity(0.6);
    label->setGraphicsEffect(effect);
    QFont font = label->font();
    // pointSizeF is -1 when the font is sized in pixels, and then the size is left as it is;
    // otherwise 10 pt becomes 9 pt.
    if (font.pointSizeF() > 0) {
        font.setPointSizeF(font.pointSizeF() * 0.9);
    }
    label->setFont(font);
    layout->addWidget(label, 1);
    return layout;
}

QString SettingsWindow::default_text_color() const {
    // Taken from the stored palette's current colour group, as a #rrggbb name.
    return m_palette.brush(m_palette.currentColorGroup(), QPalette::WindowText).color().name();
}

QString SettingsWindow::default_text_style() const {
    return QString(";color:%1;").arg(default_text_color());
}

void SettingsWindow::set_widget_state(QWidget* widget, bool enabled, double opacity) {
    if (widget == nullptr) {
        return;
    }
    widget->setEnabled(enabled);
    if (enabled) {
        // A null effect removes the one a disabled state installed; a new disable replaces any
        // earlier effect.
        widget->setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(opacity);
    widget->setGraphicsEffect(effect);
}

QPushButton* SettingsWindow::new_push_button(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setStyleSheet("QPushButton { padding-left: .5em; padding-right: .5em; }");
    // The height is fixed to the hint so the layout cannot stretch the button vertically.
    button->setFixedHeight(button->sizeHint().height());
    return button;
}

void SettingsWindow::add_button_row(QBoxLayout* layout, QPushButton* button) {
    auto* row = new QHBoxLayout;
    layout->addLayout(row);
    row->addWidget(button);
    // The stretch keeps the button at its natural width on the leading side.
    row->addStretch();
}
