// The Advanced page: how media is detected, which takes effect at the next start.

#include <QGroupBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/settings/settings_window.h"

// Builds the page as one group: two radio buttons bound to settings.advanced.media_detection, an
// explanation text and a restart hint. Returns the page's layout.
QVBoxLayout* SettingsWindow::new_advanced_layout(QWidget* page) {
    using MediaDetection = Settings::MediaDetection;
    auto* layout = new QVBoxLayout(page);

    auto* group = new_group_box(
        tr("Media detection", "advanced setting group: control how media is detected on the device"), page, true);
    auto* group_layout = new QVBoxLayout(group);
    layout->addWidget(group);

    // The origin is chosen when the pipeline is built, so the hint stays while the stored choice
    // differs from the one this window started with.
    const MediaDetection initial =
        with_settings([](const Settings& settings) { return settings.advanced.media_detection; });
    QWidget* hint_separator = new_separator_widget(group, false);
    // Created without a parent; adding it to the group layout below reparents it.
    auto* hint = new QWidget;
    new_info_text_layout(tr("Restart the app for these changes to take effect", "media detection restart hint text"),
                         hint, false)
        ->setContentsMargins(0, 0, 0, 0);
    // Example: if the window started with SystemInterfaces, checking automation stores
    // AppleScriptAutomation and shows the hint. Checking native again hides it.
    const auto show_hint = [hint_separator, hint, initial](MediaDetection stored) {
        hint_separator->setVisible(stored != initial);
        hint->setVisible(stored != initial);
    };

    auto* native = new QRadioButton(
        tr("Use native system interfaces", "media detection: option to use native system APIs/interfaces"), group);
    auto* automation = new QRadioButton(tr("Use AppleScript automation", "media detection option"), group);
    group_layout->addWidget(native);
    group_layout->addWidget(automation);
    group_layout->addWidget(new_separator_widget(group, false));
    group_layout->addLayout(new_info_text_layout(
        tr("AppleScript automation can be more reliable, but only works with Apple Music and Spotify. Using the "
           "native system interface works with all media players.",
           "media detection explanation: please use the same translations that were used for \"Use native system "
           "interfaces\" and \"Use AppleScript automation\""),
        nullptr, false));
    group_layout->addWidget(hint_separator);
    group_layout->addWidget(hint);

    // Each button is paired with the value it stands for. The syncer and the toggled handler below
    // are set up once per pair.
    for (const auto& choice : {std::pair{native, MediaDetection::SystemInterfaces},
                               std::pair{automation, MediaDetection::AppleScriptAutomation}}) {
        // Not a structured binding: clang 14 cannot capture one in a lambda.
        const auto button = choice.first;
        const auto value = choice.second;
        add_settings_syncer(button, [this, button, value, show_hint] {
            const MediaDetection stored =
                with_settings([](const Settings& settings) { return settings.advanced.media_detection; });
            if (stored == value) {
                // Signals are blocked so that checking the button does not run the toggled handler
                // and write the setting back. The radio buttons share a parent, so the other one
                // unchecks itself.
                const QSignalBlocker blocker(button);
                button->setChecked(true);
                show_hint(stored);
            }
        });
        // Only the button that became checked acts.
        connect(button, &QRadioButton::toggled, this, [this, value, show_hint](bool checked) {
            if (!checked) {
                return;
            }
            // If change_settings reports failure, the hint is left as it was.
            if (!change_settings([value](Settings& settings) { settings.advanced.media_detection = value; })) {
                return;
            }
            show_hint(value);
        });
    }

    // Keeps the group at the top of the page.
    layout->addStretch(0);
    return layout;
}
