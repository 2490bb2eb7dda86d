// What only a player's Appearance tab has: the player's own options, "Display as", and the buttons
// that drop its overrides or forget the player.

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>

#include "ui/format_qstring.h"
#include "ui/settings/settings_window.h"

namespace {

// Well-known player numbers of the players with options of their own.
constexpr std::uint32_t spotify_number = 3;
constexpr std::uint32_t deezer_number = 7;
constexpr std::uint32_t apple_music_number = 8;

constexpr const char* podcast_activity_name = "a Podcast";

} // namespace

// Adds the player's own option rows, chosen by its number in the switch, then one "Display as"
// check box for each name in player.represents. Each check row reads and writes the settings field
// that its lambda returns by reference.
void SettingsWindow::add_player_option_rows(QBoxLayout* group, const PlayerInfo& player) {
    // Both captions are built once before the switch, because the Spotify and Deezer branches each
    // add a row with them.
    const QString podcast_name_text =
        format_qstring(tr("Always show \"{podcast_activity_name}\" when listening to podcasts",
                          "setting: always share podcasts as \"Listening to a Podcast\""),
                       fmt::arg("podcast_activity_name", podcast_activity_name));
    const QString advertisements_text =
        tr("Try to filter out advertisements", "setting: fix players that report advertisements");

    // A player whose number matches no case gets no option rows here and goes straight to the
    // "Display as" loop.
    switch (player.id()) {
    case spotify_number:
        add_plain_check_row(
            group,
            tr("Only show podcasts in your status", "setting for spotify: share podcasts, but not any music"),
            [](Settings& settings) -> bool& { return settings.player_settings.spotify_only_show_podcasts; });
        // Checking "only" while "never" is on is settled by the save, which keeps "only".
        add_plain_check_row(
            group, tr("Never show podcasts", "setting for spotify: share music, but not any podcasts"),
            [](Settings& settings) -> bool& { return settings.player_settings.spotify_never_show_podcasts; },
            [](Settings& settings, bool checked) {
                // Checking "never" also clears "only" in the same settings change, so this box
                // never leaves both set. Unchecking it leaves "only" as it was.
                if (checked) {
                    settings.player_settings.spotify_only_show_podcasts = false;
                }
            });
        add_plain_check_row(group, podcast_name_text, [](Settings& settings) -> bool& {
            return settings.player_settings.spotify_always_use_podcast_activity_name;
        });
        add_plain_check_row(group, advertisements_text, [](Settings& settings) -> bool& {
            return settings.player_settings.spotify_filter_advertisements;
        });
        break;
    case apple_music_number:
        add_plain_check_row(
            group,
            tr("Split the artist and album name",
               "apple music reports album and artist in a single field, this setting splits it up"),
            [](Settings& settings) -> bool& { return settings.player_settings.apple_music_split_album_artist; });
        break;
    case deezer_number:
        add_plain_check_row(group, podcast_name_text, [](Settings& settings) -> bool& {
            return settings.player_settings.deezer_always_use_podcast_activity_name;
        });
        add_plain_check_row(group, advertisements_text, [](Settings& settings) -> bool& {
            return settings.player_settings.deezer_filter_advertisements;
        });
        break;
    default:
        break;
    }

    // A player that stands in for others may be shown under one of their names.
    for (const std::string& represented : player.represents) {
        // A represented name that the player manager cannot resolve is logged and skipped, so it
        // gets no row.
        const auto target = m_options.player_manager->get_player(represented);
        if (!target) {
            logging::warning() << "Player " << player.id << " represents a player that does not exist: " << represented;
            continue;
        }
        // Catalogue names are plain text; a check box caption takes "&" as a mnemonic marker.
        const QString target_name = QString::fromStdString(target->name).replace('&', "&&");
        auto* row = new QHBoxLayout;
        group->addLayout(row);
        auto* check = new QCheckBox(
            format_qstring(tr("Display as \"{player_name}\"",
                              "allows to display a media player with a different name, e.g. displaying \"Spotube\" "
                              "as \"Spotify\" in the status"),
                           fmt::arg("player_name", target_name.toStdString())));
        row->addWidget(check);
        row->addStretch();
        // The id is copied because the syncer and the slot below run long after this call has
        // returned, and they capture it by value.
        const std::string id = player.id;
        // The box is checked exactly when player_mapping maps this player's id to this represented
        // name. The signal blocker keeps setChecked from firing toggled, which would write the
        // mapping again.
        add_settings_syncer(check, [this, check, id, represented] {
            const bool shown_as = with_settings([&](const Settings& settings) {
                const auto& mapping = settings.player_settings.player_mapping;
                const auto it = mapping.find(id);
                return it != mapping.end() && it->second == represented;
            });
            const QSignalBlocker blocker(check);
            check->setChecked(shown_as);
        });
        // Every toggle first erases this player's entry, so a player maps to at most one name.
        // Checking one box replaces any other choice, and unchecking leaves the player with no
        // mapping.
        connect(check, &QCheckBox::toggled, this, [this, id, represented](bool checked) {
            change_settings([&](Settings& settings) {
                auto& mapping = settings.player_settings.player_mapping;
                mapping.erase(id);
                if (checked) {
                    mapping[id] = represented;
                }
            });
        });
    }
}

// Adds the "Reset all" and "Remove player" row to a player's tab. The id is captured by value for
// both slots.
void SettingsWindow::add_player_tab_buttons(QBoxLayout* page, const std::string& player_id) {
    auto* row = new QHBoxLayout;
    page->addLayout(row);
    auto* reset_all = new_push_button(
        tr("Reset all", "resets all player-specific settings from the discord appearance settings"));
    auto* remove = new_push_button(
        tr("Remove player", "removes a tab for player-specific settings from the discord appearance settings"));
    row->addWidget(reset_all);
    row->addWidget(remove);
    row->addStretch();
    connect(reset_all, &QPushButton::clicked, this, [this, player_id] { reset_all_overrides(player_id); });
    connect(remove, &QPushButton::clicked, this, [this, player_id] { remove_player(player_id); });
}

// Erases the player's entry from player_overrides.well_known. The settings are saved and every
// syncer runs again only if an entry was actually erased and the save succeeded. A player with no
// overrides causes no save.
void SettingsWindow::reset_all_overrides(const std::string& player_id) {
    const bool removed = with_settings(
        [&](Settings& settings) { return settings.player_overrides.well_known.erase(player_id) > 0; });
    if (removed && save_settings()) {
        sync_all_settings(true);
    }
}

void SettingsWindow::remove_player(const std::string& player_id) {
    // The tab entry is dropped from m_player_tabs even when its page widget is already gone, which
    // the QPointer turns into null.
    if (const auto tab = m_player_tabs.find(player_id); tab != m_player_tabs.end()) {
        const QPointer<QWidget> page = tab->second;
        m_player_tabs.erase(tab);
        if (page) {
            const int position = m_appearance_tabs->indexOf(page);
            if (position >= 0) {
                m_appearance_tabs->removeTab(position);
                // Selects the tab that stood just before the removed one.
                m_appearance_tabs->setCurrentIndex(position - 1);
            }
            // Its syncers go with it. Later: the button that asked for this is still delivering.
            page->deleteLater();
        }
    }

    // Forgotten as detected, so that the next window has no tab for it either.
    with_stats([&](Stats& stats) {
        // Drops every discovered player whose interface and platform id the player manager
        // resolves to this well-known id. Entries it cannot resolve are kept.
        std::erase_if(stats.discovered_players, [&](const Stats::DiscoveredPlayer& discovered) {
            const auto entry = m_options.player_manager->is_well_known(
                media::MediaPlayerIdentifier(discovered.interface, discovered.platform_id));
            return entry && entry->id == player_id;
        });
    });
    // If the stats cannot be saved, the overrides are left as they are, although the tab is
    // already gone.
    if (!save_stats()) {
        return;
    }
    // The overrides are reset last, and only after the stats were saved.
    reset_all_overrides(player_id);
}
