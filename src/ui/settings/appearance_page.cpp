// The Appearance tabs: "General" edits the presence settings of every player, a player's tab the
// overrides of that player. Nothing here keeps a reference into the override map: each save
// normalises the settings, which removes a record that resets have emptied.

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/format_qstring.h"
#include "ui/settings/settings_window.h"

using Settings = SettingsConfigVersion<1>;

// Tells the row builders which tab they fill. With no player id, they edit the global presence
// settings.
struct SettingsWindow::AppearanceTab {
    std::optional<std::string> player_id; // none: the General tab
};

// A choice between values of one presence setting that a player may override.
struct SettingsWindow::OverrideChoice {
    QString label;
    // Combo items, each a shown text paired with the enum value as an int, which is stored as the
    // item data.
    std::vector<std::pair<QString, int>> entries;
    // Reads the General value as an int. get returns nullopt when the player's record does not
    // override the setting.
    std::function<int(const Settings::Presence&)> global;
    std::function<std::optional<int>(const Settings::PlayerOverride&)> get;
    // Writes an override into the record, or removes it when given nullopt.
    std::function<void(Settings::PlayerOverride&, std::optional<int>)> set;
    // What choosing a value in the General tab does.
    std::function<void(Settings&, int)> set_global;
    // Further overrides that a reset in a player tab drops.
    std::function<void(Settings::PlayerOverride&)> extra_reset;
};

// A switch of one presence setting that a player may override.
struct SettingsWindow::OverrideCheck {
    QString text;
    // Member pointers: global names the General switch, and field names the player's optional
    // override, where empty means not overridden.
    bool Settings::Presence::* global;
    std::optional<bool> Settings::PlayerOverride::* field;
};

namespace {

// Returns null when the player has no override record. Unlike the operator[] used by the change
// handlers, it never creates one. The pointer is used only inside the with_settings call that
// found it.
Settings::PlayerOverride* find_override(Settings& settings, const std::string& player_id) {
    auto& overrides = settings.player_overrides.well_known;
    const auto it = overrides.find(player_id);
    return it == overrides.end() ? nullptr : &it->second;
}

// These two types are the ones the profile card can also show.
bool is_player_name_or_media_type(Settings::StatusDisplayType type) {
    return type == Settings::StatusDisplayType::PlayerName || type == Settings::StatusDisplayType::MediaType;
}

} // namespace

// Inserts a tab for a known player at position and returns its page. An unknown id is logged and
// gives null, with no tab added.
QWidget* SettingsWindow::add_appearance_player_tab(const std::string& id, int position) {
    const auto player = m_options.player_manager->get_player(id);
    if (!player) {
        logging::warning() << "Settings: Cannot create tab for player " << id << ": The player is not known";
        return nullptr;
    }
    QWidget* page = new_appearance_widget(id, nullptr);
    // A tab caption takes "&" as a mnemonic marker.
    const QString title = QString::fromStdString(player->name).replace('&', "&&");
    const auto icon = m_options.player_icons->find(id);
    // The icon is used only when the player has an entry and that entry is set.
    if (icon != m_options.player_icons->end() && icon->second) {
        m_appearance_tabs->insertTab(position, page, *icon->second, title);
    } else {
        m_appearance_tabs->insertTab(position, page, title);
    }
    return page;
}

// Builds one Appearance tab. With no player id it is the General tab; otherwise it is a player's
// tab with override rows, a Reset button per row, and the player's own options and buttons. The
// page is returned inside a resizable scroll area.
QWidget* SettingsWindow::new_appearance_widget(const std::optional<std::string>& player_id, QWidget* parent) {
    using ActivityType = Settings::ActivityType;
    using DisplayType = Settings::StatusDisplayType;
    using ProfileDisplayType = Settings::ProfileStatusDisplayType;

    const AppearanceTab tab{player_id};
    // Null both for the General tab and for an id the player manager does not know. For an unknown
    // id, the page gets no individual settings and no offline-player rows.
    const auto player = player_id ? m_options.player_manager->get_player(*player_id) : nullptr;

    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    const auto add_group = [&](const QString& title, bool owned) {
        auto* box = new_group_box(title, page, owned);
        auto* box_layout = new QVBoxLayout(box);
        layout->addWidget(box);
        return box_layout;
    };

    if (player) {
        // Shown only when the player has options of its own.
        auto* box = new_group_box(tr("Individual settings", "individual settings for a media player"), page, true);
        auto* box_layout = new QVBoxLayout(box);
        layout->addWidget(box);
        add_player_option_rows(box_layout, *player);
        // Deleting the empty box also takes it out of the layout.
        if (box_layout->count() == 0) {
            delete box;
        }
    }

    // Turns two member pointers into an OverrideChoice. Values cross the combo as ints and are
    // cast back to E, the enum type of the global field; the override field is cast to E as well.
    const auto choice_of = [](auto global, auto field) {
        using E = std::remove_cvref_t<decltype(std::declval<Settings::Presence>().*global)>;
        OverrideChoice row;
        row.global = [global](const Settings::Presence& presence) { return static_cast<int>(presence.*global); };
        row.get = [field](const Settings::PlayerOverride& record) -> std::optional<int> {
            if (const auto& value = record.*field) {
                return static_cast<int>(*value);
            }
            return std::nullopt;
        };
        row.set = [field](Settings::PlayerOverride& record, std::optional<int> value) {
            if (value) {
                record.*field = static_cast<E>(*value);
            } else {
                (record.*field).reset();
            }
        };
        row.set_global = [global](Settings& settings, int value) { settings.presence.*global = static_cast<E>(value); };
        return row;
    };

    auto* presence = add_group(tr("Presence", "discord appearance setting group"), true);

    OverrideChoice activity = choice_of(&Settings::Presence::activity_type, &Settings::PlayerOverride::activity_type);
    activity.label = tr("Activity type", "which activity type to use, e.g. Listening, Watching or Playing");
    static constexpr const char* activity_comment =
        "Activity type: IMPORTANT: You MUST use Discord's translation for this. Check the translation in the Discord "
        "app and use it here. Replace any dynamic text with an ellipsis character: … - The {type} is replaced with "
        "the English version, so it is recognizable for people who do not use the app in their native language.";
    const std::pair<const char*, QString> activity_texts[] = {
        {"Listening", tr("{type} / Listening to …", activity_comment)},
        {"Watching", tr("{type} / Watching …", activity_comment)},
        {"Playing", tr("{type} / Playing …", activity_comment)},
    };
    // Values are counted up from Listening, so the three entries must follow the enum's order:
    // Listening, then Listening + 1, then Listening + 2.
    int activity_value = static_cast<int>(ActivityType::Listening);
    // The text is a copy, so replacing it leaves the table unchanged.
    for (auto [english, text] : activity_texts) {
        // An untranslated text says the English word once, not "Listening / Listening to …".
        if (text.contains(QString("{type} / ") + english)) {
            text = english;
        }
        // Example: a translation "{type} / X …" becomes "Listening / X …", while the untranslated
        // text becomes just "Listening".
        activity.entries.emplace_back(format_qstring(text, fmt::arg("type", english)), activity_value++);
    }
    // A new global activity type brings its own song-information profile.
    activity.set_global = [](Settings& settings, int value) {
        settings.presence.swap_profile(static_cast<ActivityType>(value));
    };
    add_override_choice_row(presence, tab, activity);

    const QString player_name_text =
        tr("Player name", "Display text type: Shows the player name after e.g. \"Listening to\"");
    const QString media_type_text =
        tr("Media type", "Display text type: Shows the media type, e.g. \"Music\", after e.g. \"Listening to\"");

    OverrideChoice display = choice_of(&Settings::Presence::display_type, &Settings::PlayerOverride::display_type);
    display.label = tr("Display text",
                       "discord appearance setting group: determines the display text after e.g. \"Listening to\"");
    display.entries = {
        {player_name_text, static_cast<int>(DisplayType::PlayerName)},
        {tr("Artist line", "Display text type: Shows the line that contains the artist after e.g. \"Listening to\""),
         static_cast<int>(DisplayType::ArtistLine)},
        {tr("Title line",
            "Display text type: Shows the line that contains the media title after e.g. \"Listening to\""),
         static_cast<int>(DisplayType::TitleLine)},
        {media_type_text, static_cast<int>(DisplayType::MediaType)},
    };
    // Resetting the display text in a player tab also drops that player's profile display
    // override.
    display.extra_reset = [](Settings::PlayerOverride& record) { record.profile_display_type.reset(); };
    add_override_choice_row(presence, tab, display);

    OverrideChoice profile_display =
        choice_of(&Settings::Presence::profile_display_type, &Settings::PlayerOverride::profile_display_type);
    profile_display.label =
        tr("Profile display text",
           "discord appearance setting group: determines the display text after e.g. \"Listening to\" in the user's "
           "profile card, which is separate of the display text under the name of the user");
    profile_display.entries = {
        {player_name_text, static_cast<int>(ProfileDisplayType::PlayerName)},
        {media_type_text, static_cast<int>(ProfileDisplayType::MediaType)},
    };
    // The status follows the profile card where both can show the same thing.
    profile_display.set_global = [](Settings& settings, int value) {
        // Example: with display_type set to MediaType, choosing PlayerName here sets both to
        // PlayerName; with ArtistLine, the status text is left alone. The number is carried across
        // by a cast, so this works only while PlayerName and MediaType have the same values in
        // both enums.
        settings.presence.profile_display_type = static_cast<ProfileDisplayType>(value);
        if (is_player_name_or_media_type(settings.presence.display_type)) {
            settings.presence.display_type = static_cast<DisplayType>(value);
        }
    };
    // Resetting the profile display in a player tab drops a display override of player name or
    // media type, but keeps an artist-line or title-line one.
    profile_display.extra_reset = [](Settings::PlayerOverride& record) {
        if (record.display_type && is_player_name_or_media_type(*record.display_type)) {
            record.display_type.reset();
        }
    };
    add_override_choice_row(presence, tab, profile_display);

    // Rows that only the General tab has are added with the general-options helpers.
    if (!tab.player_id) {
        add_song_information_rows(add_group(tr("Song information", "discord appearance setting group"), true));
    }

    auto* paused = add_group(tr("Paused media", "discord appearance setting group"), true);
    // This switch can be overridden per player, so both kinds of tab get it.
    add_override_check_row(paused, tab,
                           {tr("Show paused media in your status", "appearance setting"),
                            &Settings::Presence::show_paused_media, &Settings::PlayerOverride::show_paused_media});
    if (!tab.player_id) {
        add_paused_media_rows(paused);
    }

    // Streaming services show their own logo and no playing icon: they get no such rows.
    if (!tab.player_id || (player && !player->service)) {
        QGroupBox* offline_box = new_group_box(tr("Offline players",
                                                  "discord appearance setting group for offline media players only, "
                                                  "i.e. players that are not streaming services"),
                                               page, false);
        auto* offline = new QVBoxLayout(offline_box);
        layout->addWidget(offline_box);
        add_override_check_row(offline, tab,
                               {tr("Show a playing icon when music is playing", "appearance setting"),
                                &Settings::Presence::show_media_playing_icon,
                                &Settings::PlayerOverride::show_media_playing_icon});
        add_override_check_row(offline, tab,
                               {tr("Show the logo of the media player", "appearance setting"),
                                &Settings::Presence::show_player_logo, &Settings::PlayerOverride::show_player_logo});
        // The note that these rows do not apply to streaming services appears only in the General
        // tab.
        if (!tab.player_id) {
            offline->addWidget(new_separator_widget(offline_box, true));
            offline->addLayout(new_info_text_layout(tr("These settings do not apply to streaming services"), nullptr, true));
        }
    }

    if (!tab.player_id) {
        add_button_rows(add_group(tr("Buttons", "discord appearance setting group for buttons in the status"), true));
        add_placeholder_row(
            add_group(tr("Miscellaneous", "discord appearance setting group for miscellaneous settings"), true));
    } else {
        layout->addSpacing(4);
        // A player's tab ends with that player's own buttons instead of the General-only groups.
        add_player_tab_buttons(layout, *tab.player_id);
    }

    layout->addStretch();
    // setWidget reparents the page into the scroll area, and widgetResizable lets the page follow
    // the area's width.
    auto* scroll_area = new QScrollArea(parent);
    scroll_area->setWidget(page);
    scroll_area->setWidgetResizable(true);
    return scroll_area;
}

// Adds a label, a combo and a Reset button for one OverrideChoice. The combo shows the effective
// value: the player's override, or else the global one.
void SettingsWindow::add_override_choice_row(QBoxLayout* group, const AppearanceTab& tab, const OverrideChoice& row) {
    auto* layout = new QHBoxLayout;
    group->addLayout(layout);
    auto* label = new QLabel(row.label);
    auto* combo = new QComboBox;
    for (const auto& [text, value] : row.entries) {
        combo->addItem(QIcon(), text, value);
    }
    // Reset exists in both kinds of tab, but in the General tab it stays hidden because the syncer
    // never finds an override there.
    auto* reset = new QPushButton(tr("Reset", "reset an overridden setting"), this);
    reset->setStyleSheet("QPushButton { padding: 0em .4em; }");
    // Matches the combo's height so the row lines up.
    reset->setFixedHeight(combo->sizeHint().height());
    layout->addWidget(label);
    layout->addWidget(combo);
    layout->addWidget(reset);
    layout->addStretch();

    const auto player_id = tab.player_id;
    add_settings_syncer(combo, [this, combo, reset, row, player_id] {
        const auto [effective, overridden] = with_settings([&](Settings& settings) {
            std::optional<int> value;
            if (player_id) {
                if (const auto* record = find_override(settings, *player_id)) {
                    value = row.get(*record);
                }
            }
            // The first value is the one to show; the second is the override itself, if any.
            return std::pair{value.value_or(row.global(settings.presence)), value};
        });
        // A value that is not among the entries gives -1 and leaves the combo unchanged.
        const int index = combo->findData(effective);
        if (index >= 0) {
            const QSignalBlocker blocker(combo);
            combo->setCurrentIndex(index);
        }
        // Example: if the player overrides with Watching and the combo shows Watching, Reset is
        // visible. With no override it is hidden.
        reset->setVisible(overridden && *overridden == combo->currentData().toInt());
    });
    connect(combo, &QComboBox::currentIndexChanged, this, [this, combo, row, player_id] {
        // The item data, the enum as an int, is used rather than the index.
        const int value = combo->currentData().toInt();
        change_settings([&](Settings& settings) {
            if (player_id) {
                // operator[] creates the player's record when there is none, so the first choice
                // made in a player tab adds one.
                row.set(settings.player_overrides.well_known[*player_id], value);
            } else {
                row.set_global(settings, value);
            }
        });
    });
    if (!player_id) {
        return;
    }
    // Clears the override and the choice's extra resets inside with_settings, then shows the
    // global value without firing the change handler. It then saves and, on success, resyncs every
    // row. Without a record for the player, nothing happens.
    connect(reset, &QPushButton::clicked, this, [this, combo, row, id = *player_id] {
        const std::optional<int> global = with_settings([&](Settings& settings) -> std::optional<int> {
            auto* record = find_override(settings, id);
            if (!record) {
                return std::nullopt;
            }
            row.set(*record, std::nullopt);
            if (row.extra_reset) {
                row.extra_reset(*record);
            }
            return row.global(settings.presence);
        });
        if (!global) {
            return;
        }
        {
            const QSignalBlocker blocker(combo);
            combo->setCurrentIndex(combo->findData(*global));
        }
        if (save_settings()) {
            sync_all_settings(true);
        }
    });
}

// Adds a check box and a Reset button for one OverrideCheck, with the same effective-value rules
// as the combo rows.
void SettingsWindow::add_override_check_row(QBoxLayout* group, const AppearanceTab& tab, const OverrideCheck& row) {
    auto* layout = new QHBoxLayout;
    group->addLayout(layout);
    auto* check = new QCheckBox(row.text);
    // No parent is given here; adding the button to the row, which is already in the group,
    // reparents it to the group's widget.
    auto* reset = new QPushButton(tr("Reset", "reset an overridden setting"));
    reset->setStyleSheet("QPushButton { padding: 0em .4em; }");
    reset->setFixedHeight(check->sizeHint().height());
    layout->addWidget(check);
    layout->addWidget(reset);
    layout->addStretch();

    const auto player_id = tab.player_id;
    add_settings_syncer(check, [this, check, reset, row, player_id] {
        const auto [effective, overridden] = with_settings([&](Settings& settings) {
            std::optional<bool> value;
            if (player_id) {
                if (const auto* record = find_override(settings, *player_id)) {
                    value = record->*row.field;
                }
            }
            // The second value says whether the player overrides this switch at all, even if the
            // override matches the global value.
            return std::pair{value.value_or(settings.presence.*row.global), value.has_value()};
        });
        // Reset is hidden as soon as the override is gone, whatever the value.
        reset->setVisible(overridden);
        const QSignalBlocker blocker(check);
        check->setChecked(effective);
    });
    connect(check, &QCheckBox::toggled, this, [this, reset, row, player_id](bool checked) {
        if (player_id) {
            // Any toggle in a player tab writes an override, so Reset shows at once, before the
            // resync.
            reset->setVisible(true);
        }
        change_settings([&](Settings& settings) {
            if (player_id) {
                // operator[] creates the player's record on the first toggle.
                settings.player_overrides.well_known[*player_id].*row.field = checked;
            } else {
                settings.presence.*row.global = checked;
            }
        });
    });
    if (!player_id) {
        return;
    }
    // Removes only this field's override, hides Reset and shows the global state without firing
    // toggled. It then saves and, on success, resyncs all rows. Without a record for the player,
    // nothing changes.
    connect(reset, &QPushButton::clicked, this, [this, check, reset, row, id = *player_id] {
        const std::optional<bool> global = with_settings([&](Settings& settings) -> std::optional<bool> {
            auto* record = find_override(settings, id);
            if (!record) {
                return std::nullopt;
            }
            (record->*row.field).reset();
            return settings.presence.*row.global;
        });
        if (!global) {
            return;
        }
        reset->setVisible(false);
        {
            const QSignalBlocker blocker(check);
            check->setChecked(*global);
        }
        if (save_settings()) {
            sync_all_settings(true);
        }
    });
}
