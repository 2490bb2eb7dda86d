// The General page: interface language, themes, update and news notifications.

#include <algorithm>
#include <array>

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/format_qstring.h"
#include "ui/settings/run_on_main_thread.h"
#include "ui/settings/settings_window.h"
#include "ui/settings/translations_languages.h"
#include "ui/web_link.h"

namespace {

using AppTheme = SettingsConfigVersion<1>::AppTheme;
// The order matches the combo box entries added in add_theme_row: entry i stands for
// theme_values[i].
constexpr std::array<AppTheme, 3> theme_values{AppTheme::System, AppTheme::Light, AppTheme::Dark};

// English variants first, then by code.
std::vector<std::string> sorted_languages() {
    // For example, {"de", "en-GB", "en", "fr"} becomes "en", "en-GB", "de", "fr".
    std::vector<std::string> codes = translations::languages();
    std::sort(codes.begin(), codes.end(), [](const std::string& a, const std::string& b) {
        const bool a_english = a.starts_with("en");
        const bool b_english = b.starts_with("en");
        if (a_english != b_english) {
            return a_english;
        }
        return a < b;
    });
    return codes;
}

// Three codes have fixed names. Every other code uses QLocale's native name for that code.
QString language_name(const std::string& code) {
    if (code == "en") {
        return "English";
    }
    if (code == "es") {
        return QString::fromUtf8("Español");
    }
    if (code == "zh-TW") {
        return QString::fromUtf8("正體中文");
    }
    return QLocale(QString::fromStdString(code)).nativeLanguageName();
}

// The combo box position of a stored language: 0 the system's, 2 onwards the codes, -1 another code.
int language_position(const std::optional<std::string>& language, const std::vector<std::string>& codes) {
    // For example, with codes {"en", "de"}: no stored language gives 0, "de" gives 3 and "xx"
    // gives -1. Position 1 is the separator.
    if (!language) {
        return 0;
    }
    const auto it = std::find(codes.begin(), codes.end(), *language);
    return it == codes.end() ? -1 : 2 + static_cast<int>(it - codes.begin());
}

} // namespace

// Builds the General page. The Appearance group holds the language row and the two theme rows,
// followed by the Updates and News groups.
QVBoxLayout* SettingsWindow::new_general_layout(QWidget* page) {
    auto* layout = new QVBoxLayout(page);

    auto* appearance =
        new_group_box(tr("Appearance", "general setting group for the appearance of the app"), page, true);
    auto* appearance_layout = new QVBoxLayout(appearance);
    layout->addWidget(appearance);
    new_language_layout(appearance_layout);

    // Passing false means a change here only triggers the theme callback and never reopens the
    // window.
    add_theme_row(appearance_layout, tr("Tray icon theme", "Setting for selecting the theme of the tray icon"),
                  &Settings::Miscellaneous::tray_icon_theme_override, false);
    // The window itself is drawn in the app theme: it is rebuilt to show the new one.
    add_theme_row(appearance_layout, tr("App theme", "Setting for selecting the theme of the app"),
                  &Settings::Miscellaneous::tray_menu_theme_override, true);

    auto* updates = new_group_box(tr("Updates", "general setting group for app updates"), page, false);
    auto* updates_layout = new QVBoxLayout(updates);
    layout->addWidget(updates);
    add_plain_check_row(updates_layout,
                        tr("Notify when a new version is available",
                           "general setting: show a popup when a new version is available"),
                        [](Settings& settings) -> bool& { return settings.miscellaneous.show_update_popups; });
    add_plain_check_row(
        updates_layout,
        tr("See what's new when launching a new version",
           "general setting: show a popup when a new version is launched"),
        [](Settings& settings) -> bool& { return settings.miscellaneous.show_first_launch_changelog; });
    updates_layout->addWidget(new_separator_widget(nullptr, true));
    // Kept as a member so that its dimmed state can be changed later, outside this slot.
    m_view_changelog_button = new_push_button(tr("View changelog", "general settings: opens the changelog popup"));
    add_button_row(updates_layout, m_view_changelog_button);
    connect(m_view_changelog_button, &QPushButton::clicked, this, [this] {
        // Stays dimmed until another page is shown or the changelog window hands it back.
        set_widget_state(m_view_changelog_button, false, 0.5);
        invoke_callback("view changelog", m_options.view_changelog_callback);
    });

    auto* news = new_group_box(tr("News", "general setting group for app news"), page, false);
    auto* news_layout = new QVBoxLayout(news);
    layout->addWidget(news);
    add_plain_check_row(news_layout,
                        tr("Notify about news from the developer",
                           "general setting: show a popup when there are news from the developer"),
                        [](Settings& settings) -> bool& { return settings.miscellaneous.show_news_popups; });
    news_layout->addWidget(new_separator_widget(nullptr, false));
    news_layout->addLayout(new_info_text_layout(
        tr("News pop-ups are only shown at the start of the app and never while you are using it. Leave "
           "notifications enabled, so you're always up-to-date on recent developments.",
           "explanation of the settings for app news"),
        nullptr, true));
    // Without a way to show the news, the window offers no button for it.
    if (m_options.show_news_callback) {
        // The separator and the news button exist only when a show-news callback was given.
        // Otherwise m_view_news_button is not assigned here.
        news_layout->addWidget(new_separator_widget(nullptr, false));
        m_view_news_button =
            new_push_button(tr("View the latest news", "general settings: opens a popup with the latest news"));
        add_button_row(news_layout, m_view_news_button);
        connect(m_view_news_button, &QPushButton::clicked, this,
                [this] { invoke_callback("show news", m_options.show_news_callback); });
    }

    layout->addStretch();
    return layout;
}

// The member pointer picks which Miscellaneous theme field the row reads and writes. The syncer
// shows the stored theme, and a change stores the new one, calls the theme callback and, if asked,
// reopens the window.
void SettingsWindow::add_theme_row(QBoxLayout* group, const QString& label,
                                   AppTheme Settings::Miscellaneous::* setting, bool reopen_window) {
    auto* row = new QHBoxLayout;
    group->addLayout(row);
    row->addWidget(new QLabel(label));
    auto* combo = new QComboBox;
    row->addWidget(combo);
    row->addStretch();
    combo->addItem(tr("System theme", "Option to use the system theme for the app theme"));
    combo->addItem(tr("Light", "Option to use a light app theme"));
    combo->addItem(tr("Dark", "Option to use a dark app theme"));

    add_settings_syncer(combo, [this, combo, setting] {
        // A stored theme that is not in theme_values leaves the box unchanged.
        const AppTheme theme = with_settings([&](const Settings& settings) { return settings.miscellaneous.*setting; });
        const auto it = std::find(theme_values.begin(), theme_values.end(), theme);
        if (it != theme_values.end()) {
            const QSignalBlocker blocker(combo);
            combo->setCurrentIndex(static_cast<int>(it - theme_values.begin()));
        }
    });
    // Connected only now: filling the box and its first sync change its entry too.
    connect(combo, &QComboBox::currentIndexChanged, this, [this, setting, reopen_window](int index) {
        // Index -1, which QComboBox reports when it has no current entry, is ignored.
        if (index < 0 || index >= static_cast<int>(theme_values.size())) {
            return;
        }
        const AppTheme theme = theme_values[static_cast<std::size_t>(index)];
        // Each step runs only if the one before it succeeded. A failed settings change calls no
        // theme callback, and a failed callback leads to no reopen.
        if (!change_settings([&](Settings& settings) { settings.miscellaneous.*setting = theme; })) {
            return;
        }
        if (!invoke_callback("update theme", m_options.update_theme_callback)) {
            return;
        }
        if (reopen_window && m_options.reopen_settings_window_callback) {
            // After the current event: the callback deletes this window, whose combo box is still
            // delivering the signal. The posted work holds the window weakly.
            run_on_main_thread([window = QPointer<SettingsWindow>(this)] {
                if (window) {
                    window->invoke_callback("reopen settings window", window->m_options.reopen_settings_window_callback);
                }
            });
        }
    });
}

QHBoxLayout* SettingsWindow::new_language_layout(QBoxLayout* group) {
    auto* row = new QHBoxLayout;
    group->addLayout(row);

    // Translations read "<Language> / Language"; untranslated, the row says "Language" only once.
    QString label = format_qstring(tr("Language / {language}",
                                      "language setting: translate to the left of the slash, the right side "
                                      "contains the English version"),
                                   fmt::arg("language", "Language"));
    // Any label that starts with "Language", which includes the untranslated "Language /
    // Language", is cut to "Language".
    if (label.startsWith("Language")) {
        label = "Language";
    }
    row->addWidget(new QLabel(label));

    const auto codes = sorted_languages();
    auto* combo = new QComboBox;
    row->addWidget(combo);
    combo->addItem(tr("System language", "language setting"));
    // The separator sits at index 1, so the language codes start at index 2, matching
    // language_position.
    combo->insertSeparator(1);
    for (const auto& code : codes) {
        combo->addItem(language_name(code));
    }

    auto* help = new_push_button(tr("Help with translating", "opens the translation guide"));
    auto* apply = new_push_button(tr("Apply", "apply changes to a setting"));
    row->addWidget(help);
    row->addWidget(apply);
    row->addStretch();
    apply->setVisible(false);

    // The position of the stored language. A choice that differs from it waits for "Apply".
    auto stored = std::make_shared<int>(combo->currentIndex());
    // Help and Apply take turns: Apply shows only while the chosen entry differs from the stored
    // one.
    const auto update_buttons = [combo, help, apply, stored] {
        const bool pending = combo->currentIndex() != *stored;
        help->setVisible(!pending);
        apply->setVisible(pending);
    };
    add_settings_syncer(combo, [this, combo, codes, stored, update_buttons] {
        const int position =
            with_settings([&](const Settings& settings) { return language_position(settings.language, codes); });
        // A choice still waiting for "Apply" is kept; otherwise the box follows the stored language.
        if (combo->currentIndex() == *stored) {
            const QSignalBlocker blocker(combo);
            // A stored language that is missing from the list gives -1, which leaves the box with
            // no current entry.
            combo->setCurrentIndex(position);
        }
        *stored = position;
        // Called directly because the blocked signal did not reach the connection below.
        update_buttons();
    });
    connect(combo, &QComboBox::currentIndexChanged, this, update_buttons);
    connect(help, &QPushButton::clicked, this,
            [guide = QString::fromStdString(m_options.links.site + "/translate")] { ui::open_web_link(guide); });
    connect(apply, &QPushButton::clicked, this, [this, combo, codes, stored] {
        const int position = combo->currentIndex();
        // No change, no current entry and the separator are ignored. Position 0 stores no
        // language, meaning the system's. For example, position 3 stores codes[1].
        if (position == *stored || position < 0 || position == 1) {
            return;
        }
        std::optional<std::string> language;
        if (position >= 2) {
            language = codes.at(static_cast<std::size_t>(position - 2));
        }
        if (!change_settings([&](Settings& settings) { settings.language = language; })) {
            return;
        }
        // The application is reloaded only after the new language was stored.
        invoke_callback("application reload", m_options.application_reload_callback);
    });
    return row;
}
