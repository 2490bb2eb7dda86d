// The Services page: where album covers come from and which music services may be asked.

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/format_qstring.h"
#include "ui/settings/settings_window.h"

// Builds the Services page from three group boxes, for cover sources, external services and music
// API options, each check box bound to the settings through a syncer and a toggled handler.
QVBoxLayout* SettingsWindow::new_services_layout(QWidget* page) {
    auto* layout = new QVBoxLayout(page);

    // Owned by the window, so it is deleted in the window's own reverse-order pass; the music API
    // box below is not, and only its Qt parent deletes it.
    auto* covers = new_group_box(tr("Album covers", "services setting group"), page, true);
    auto* covers_layout = new QVBoxLayout(covers);
    layout->addWidget(covers);

    auto* upload = new QCheckBox(tr("Upload cover images from media players", "services setting"));
    // Kept so that the end of the cool-down, reported later from another thread, can restore this
    // box's text and state.
    m_upload_covers_checkbox = upload;
    covers_layout->addWidget(upload);
    add_settings_syncer(upload, [this, upload] {
        // Blocked so that showing the stored value does not run the toggled handler below.
        const QSignalBlocker blocker(upload);
        upload->setChecked(with_settings([](const Settings& settings) { return settings.features.proxy_cover_images; }));
    });
    connect(upload, &QCheckBox::toggled, this, [this, upload](bool checked) {
        const bool stored =
            with_settings([](const Settings& settings) { return settings.features.proxy_cover_images; });
        // A toggle that matches the stored value neither counts toward the cool-down nor saves
        // anything.
        if (stored == checked) {
            return;
        }
        // Every change restarts or stops the image proxy; the third within the cool-down is
        // refused, but only when it would switch uploading on again later: switching off always
        // takes effect, and then the box stays locked until the cool-down is over.
        const bool blocking = m_proxy_toggle_limiter->tick(false);
        // Only switching off can lock the box; the setting is written below in either case.
        if (!checked && blocking) {
            // Truncated to whole seconds: a cool-down of 30500 ms shows 30.
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(m_options.proxy_toggle_cooldown);
            upload->setText(format_qstring(tr("Don't spam this. Try again in {amount} seconds",
                                              "cover image from media players checkbox: spam cooldown, amount is "
                                              "always > 1, use the plural form"),
                                           fmt::arg("amount", seconds.count())));
            // Disabled and dimmed to half opacity until the limiter reports the end of the
            // cool-down.
            set_widget_state(upload, false, 0.5);
            // Its delivery at the end of the cool-down unlocks the box.
            m_proxy_toggle_limiter->tick(true);
        }
        change_settings([checked](Settings& settings) {
            settings.features.proxy_cover_images = checked;
            // Switching uploads off also clears always using local covers, which the handler below
            // only allows together with uploading.
            if (!checked) {
                settings.features.always_proxy_cover_images = false;
            }
        });
    });

    auto* always_local = new QCheckBox(tr("Always use local cover images", "album covers setting"));
    covers_layout->addWidget(always_local);
    add_settings_syncer(always_local, [this, always_local] {
        const QSignalBlocker blocker(always_local);
        always_local->setChecked(
            with_settings([](const Settings& settings) { return settings.features.always_proxy_cover_images; }));
    });
    // Checking this turns uploading on in the same change, so the two settings never disagree
    // after it; unchecking leaves uploading as it is, and the sync after the save updates the
    // upload box.
    connect(always_local, &QCheckBox::toggled, this, [this](bool checked) {
        change_settings([checked](Settings& settings) {
            settings.features.always_proxy_cover_images = checked;
            if (checked) {
                settings.features.proxy_cover_images = true;
            }
        });
    });

    auto* services = new_group_box(tr("External services", "services setting group"), page, true);
    auto* services_layout = new QVBoxLayout(services);
    layout->addWidget(services);
    // Each plain row reads and writes the boolean that its function returns a reference to.
    add_plain_check_row(services_layout, tr("Use the TIDAL API, when listening to TIDAL", "services setting"),
                        [](Settings& settings) -> bool& { return settings.external_services.tidal; });
    add_plain_check_row(services_layout, tr("Use the Deezer API, when listening to Deezer", "services setting"),
                        [](Settings& settings) -> bool& { return settings.external_services.deezer; });
    add_plain_check_row(services_layout, tr("Use the Spotify API, when listening to Spotify", "services setting"),
                        [](Settings& settings) -> bool& { return settings.external_services.spotify; });

    // At most one of the two Apple Music sources; "apple_music" is undecided until the first save.
    auto* apple_music_row = new QHBoxLayout;
    services_layout->addLayout(apple_music_row);
    auto* apple_music =
        new QCheckBox(tr("Use the Apple Music API, when listening to Apple Music", "services setting"));
    apple_music_row->addWidget(apple_music);
    apple_music_row->addStretch(0);
    add_settings_syncer(apple_music, [this, apple_music] {
        const QSignalBlocker blocker(apple_music);
        // An undecided value shows as unchecked; any toggle stores a definite one.
        apple_music->setChecked(with_settings(
            [](const Settings& settings) { return settings.external_services.apple_music.value_or(false); }));
    });
    connect(apple_music, &QCheckBox::toggled, this, [this](bool checked) {
        change_settings([checked](Settings& settings) {
            // Checking this clears the other source; the iTunes row below does the converse
            // through its further change, so a toggle never leaves both on.
            if (checked) {
                settings.external_services.itunes = false;
            }
            settings.external_services.apple_music = checked;
        });
    });
    add_plain_check_row(
        services_layout, tr("Use the iTunes API, when listening to Apple Music", "services setting"),
        [](Settings& settings) -> bool& { return settings.external_services.itunes; },
        [](Settings& settings, bool checked) {
            if (checked) {
                settings.external_services.apple_music = false;
            }
        });

    services_layout->addWidget(new_separator_widget(services, false));
    // The link takes the palette's window text colour as it is at build time, so that it reads
    // like the text around it.
    const QString attributes = QString("href='%1' style='%2'")
                                 .arg(QString::fromStdString(m_options.links.privacy_notice()), default_text_style());
    // Built without a parent and unowned; Qt reparents the label once the layout is added to the
    // group.
    services_layout->addLayout(new_info_text_layout(
        format_qstring(tr("For more information on what data is transmitted to these services and how this data is "
                          "used, please read the <a {attributes}>Privacy Notice</a>."),
                       fmt::arg("attributes", attributes.toStdString())),
        nullptr, false));

    auto* music_api = new_group_box(tr("Music API configuration", "music API configuration group"), page, false);
    auto* music_api_layout = new QVBoxLayout(music_api);
    layout->addWidget(music_api);
    add_plain_check_row(
        music_api_layout,
        tr("Get additional artists",
           "music API configuration setting: gets all artists for a song, not just the main one. this is useful "
           "when media players  or streaming services only report the main artist (most do)"),
        [](Settings& settings) -> bool& { return settings.music_api_configuration.get_additional_artists; });
    add_plain_check_row(
        music_api_layout,
        tr("Get album cover images", "music API configuration setting: gets album cover images from music APIs"),
        [](Settings& settings) -> bool& { return settings.music_api_configuration.get_album_covers; });
    add_plain_check_row(
        music_api_layout,
        tr("Get animated album covers (experimental)",
           "music API configuration setting: enables animated album covers. this is experimental/beta and can "
           "stop working in the future or not work reliably"),
        [](Settings& settings) -> bool& { return settings.music_api_configuration.get_animated_album_covers; });
    add_plain_check_row(
        music_api_layout,
        tr("Guess the album when it's missing",
           "music API configuration setting: enabling this is useful when the media player does not report the "
           "album name, but you are okay with guessing it using one of the music APIs"),
        [](Settings& settings) -> bool& { return settings.music_api_configuration.guess_album; });
    add_plain_check_row(
        music_api_layout,
        tr("Send your country code",
           "music API configuration setting: this sends the user's country code, e.g. 'US', to music APIs for "
           "localized search results"),
        [](Settings& settings) -> bool& { return settings.music_api_configuration.localize_results; });
    // Unlike the separator of the services box, this one is owned by the window.
    music_api_layout->addWidget(new_separator_widget(music_api, true));
    music_api_layout->addLayout(new_info_text_layout(
        tr("Sending your country code is required to find certain songs that are only available in specific "
           "countries and can improve search results. Your country code is removed from any links before they are "
           "shown in your Discord status."),
        nullptr, false));

    // The stretch keeps the groups at the top of a tall page.
    layout->addStretch(0);
    return layout;
}
