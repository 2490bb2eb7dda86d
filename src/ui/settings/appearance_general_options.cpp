// The rows that only the General tab of the Appearance page has: song information, paused media,
// buttons and the placeholder for missing covers.

#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>

#include "ui/format_qstring.h"
#include "ui/settings/settings_window.h"

// Adds the song-information check rows. A row's second function runs on each toggle and adjusts
// other settings so that settings which cannot be combined are not left on together.
void SettingsWindow::add_song_information_rows(QBoxLayout* group) {
    // The two single-line layouts exclude each other and the prefixes that would not fit them.
    add_plain_check_row(
        group, tr("Show the song title and artist on a single line", "appearance setting"),
        [](Settings& settings) -> bool& { return settings.presence.single_line; },
        [](Settings& settings, bool checked) {
            // Example: checking this clears describe_artist and artist_album_line. Unchecking it
            // also clears artist_album_line and leaves describe_artist as it was.
            if (checked) {
                settings.presence.describe_artist = false;
            }
            settings.presence.artist_album_line = false;
        });
    add_plain_check_row(
        group, tr("Show the artist and album on a single line", "appearance setting"),
        [](Settings& settings) -> bool& { return settings.presence.artist_album_line; },
        [](Settings& settings, bool checked) {
            // The artist-and-album line drops both prefixes and needs the album name, so it turns
            // show_album_name on.
            if (checked) {
                settings.presence.describe_artist = false;
                settings.presence.describe_album = false;
                settings.presence.show_album_name = true;
            }
            // Runs whether the box was checked or unchecked.
            settings.presence.single_line = false;
        });
    add_plain_check_row(group, tr("Swap the order of the song title and artist", "appearance setting"),
                        [](Settings& settings) -> bool& { return settings.presence.swap_title_and_artist; });
    // The placeholder is filled after translation, so translators keep "{prefix}" and the inserted
    // word stays "by". The album row does the same with "on".
    add_plain_check_row(group,
                        format_qstring(tr("Prefix the artist name with \"{prefix}\"",
                                          "appearance: whether to prefix the artist name with \"by\""),
                                       fmt::arg("prefix", "by")),
                        [](Settings& settings) -> bool& { return settings.presence.describe_artist; });
    add_plain_check_row(group,
                        format_qstring(tr("Prefix the album name with \"{prefix}\"",
                                          "appearance: whether to prefix the album name with \"on\""),
                                       fmt::arg("prefix", "on")),
                        [](Settings& settings) -> bool& { return settings.presence.describe_album; });
    add_plain_check_row(
        group, tr("Show the album name", "appearance setting"),
        [](Settings& settings) -> bool& { return settings.presence.show_album_name; },
        [](Settings& settings, bool checked) {
            // Turning the album name off also turns off the artist-and-album line, since turning
            // that line on turns the album name on.
            if (!checked) {
                settings.presence.artist_album_line = false;
            }
        });
    add_plain_check_row(group, tr("Show the album name when the artist is missing", "miscellaneous setting"),
                        [](Settings& settings) -> bool& { return settings.presence.show_album_with_empty_artist; });
    add_plain_check_row(
        group,
        tr("Show playback information",
           "appearance setting: whether to show a live playback position and the song duration"),
        [](Settings& settings) -> bool& { return settings.presence.show_playback_duration; });
    add_plain_check_row(
        group, tr("Do not show any song information", "appearance setting: whether to hide all song information"),
        [](Settings& settings) -> bool& { return settings.presence.show_no_song_information; });
}

// Adds the paused-media rows. The last two clear each other when checked; unchecking either
// changes nothing else.
void SettingsWindow::add_paused_media_rows(QBoxLayout* group) {
    add_plain_check_row(group, tr("Show a paused icon when music is paused", "appearance setting"),
                        [](Settings& settings) -> bool& { return settings.presence.show_media_paused_icon; });
    // A frozen progress bar and a pause timer exclude each other.
    add_plain_check_row(
        group,
        tr("Freeze the progress bar for paused media",
           "appearance: whether to show a progress bar that doesn't change for paused media"),
        [](Settings& settings) -> bool& { return settings.presence.show_paused_media_duration; },
        [](Settings& settings, bool checked) {
            // Example: with the pause timer on, checking the frozen progress bar turns the timer
            // off.
            if (checked) {
                settings.presence.show_paused_media_timestamp = false;
            }
        });
    add_plain_check_row(
        group,
        tr("Show for how long media is paused",
           "appearance: whether to show a timer in the status that counts how long the media has been paused"),
        [](Settings& settings) -> bool& { return settings.presence.show_paused_media_timestamp; },
        [](Settings& settings, bool checked) {
            if (checked) {
                settings.presence.show_paused_media_duration = false;
            }
        });
}

// Adds the two rows about the presence's buttons. Their captions name the English button texts
// through placeholders.
void SettingsWindow::add_button_rows(QBoxLayout* group) {
    add_plain_check_row(group,
                        format_qstring(tr("Show \"{branding_text}\" in the presence",
                                          "appearance: whether to show branding in the status"),
                                       fmt::arg("branding_text", "Get this status")),
                        [](Settings& settings) -> bool& { return settings.presence.show_branding; });
    // The second placeholder is itself built with fmt::format, which gives "Play on ...".
    add_plain_check_row(group,
                        format_qstring(tr("Display the \"{listen_to_this_song}\" button as \"{play_on_player}\"",
                                          "setting for the \"Listen to this song\" button text"),
                                       fmt::arg("listen_to_this_song", "Listen to this song"),
                                       fmt::arg("play_on_player", fmt::format("Play on {}", "..."))),
                        [](Settings& settings) -> bool& { return settings.presence.show_alternative_song_link_button; });
}

// Adds a labelled combo box for settings.presence.no_cover_placeholder, with one entry per
// placeholder in the order listed.
void SettingsWindow::add_placeholder_row(QBoxLayout* group) {
    using CoverPlaceholder = Settings::CoverPlaceholder;
    struct Placeholder {
        CoverPlaceholder value;
        // Qt resource path of the entry's icon; an empty string means the entry shows no icon.
        const char* icon;
        QString text;
    };
    // The list order is the combo order: index 0 is the player logo and index 4 is the brand logo.
    const std::vector<Placeholder> placeholders{
        {CoverPlaceholder::PlayerLogo, "",
         tr("Media player logo", "Placeholder image: The logo of the media player")},
        {CoverPlaceholder::MusicNote, ":/media/placeholder-icons/music-note.ico",
         tr("Music note", "Placeholder image: A music note")},
        {CoverPlaceholder::PlayingPausedIcon, ":/media/placeholder-icons/playing.ico",
         tr("Playback state",
            "Placeholder image: The playback state of the song shown as a playing or paused icon")},
        {CoverPlaceholder::CompactDisc, ":/media/placeholder-icons/cd.ico",
         tr("CD", "Placeholder image: An image of a physical CD (Compact Disc)")},
        {CoverPlaceholder::BrandLogo, ":/media/placeholder-icons/corvala.ico",
         format_qstring(tr("{app_name} logo", "Placeholder image: The Corvala logo"), fmt::arg("app_name", "Corvala"))},
    };

    group->addWidget(new QLabel(
        tr("Placeholder for missing cover images", "setting for placeholder images when there is no cover image")));
    auto* row = new QHBoxLayout;
    group->addLayout(row);
    auto* combo = new QComboBox;
    row->addWidget(combo);
    row->addStretch();
    for (const auto& placeholder : placeholders) {
        // Testing the first character picks out the empty path, which gets a null QIcon instead of
        // loading a file.
        combo->addItem(*placeholder.icon ? QIcon(placeholder.icon) : QIcon(), placeholder.text);
    }

    // Runs parallel to the combo: values[i] is the setting behind item i. Both lambdas below hold
    // their own copy.
    std::vector<CoverPlaceholder> values;
    for (const auto& placeholder : placeholders) {
        values.push_back(placeholder.value);
    }
    add_settings_syncer(combo, [this, combo, values] {
        const CoverPlaceholder stored =
            with_settings([](const Settings& settings) { return settings.presence.no_cover_placeholder; });
        // A stored value that is not in the list leaves the combo where it is.
        const auto it = std::find(values.begin(), values.end(), stored);
        if (it != values.end()) {
            // Blocking signals keeps the index change from writing the same value back.
            const QSignalBlocker blocker(combo);
            combo->setCurrentIndex(static_cast<int>(it - values.begin()));
        }
    });
    connect(combo, &QComboBox::currentIndexChanged, this, [this, values](int index) {
        // An index of -1, which a combo reports when it has no current item, is ignored, and so is
        // any index past the end of the list.
        if (index < 0 || index >= static_cast<int>(values.size())) {
            return;
        }
        const CoverPlaceholder value = values[static_cast<std::size_t>(index)];
        change_settings([value](Settings& settings) { settings.presence.no_cover_placeholder = value; });
    });
}
