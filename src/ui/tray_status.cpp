/*
 * Turns the presence setting, the Discord connection and the playing media into the texts, tooltip
 * and icon name the tray shows. tray_status checks four states in order: presence off, Discord not
 * connected, no media, then active. Only the active state reads the media, through tray_media_line
 * and tray_media_tooltip.
 */
#include "ui/tray_status.h"

#include <QCoreApplication>

#include "ui/format_qstring.h"
#include "util/text.h"

namespace ui {

namespace {

// Lengths are byte counts of UTF-8 strings, so each non-ASCII character uses up more than one.
constexpr std::size_t status_line_length = 32;
// A title longer than this is shown without its artist when the whole line would be cut.
constexpr std::size_t title_alone_length = 22;

bool has_artist(const Media& media) {
    // An artist that is set but empty counts as no artist.
    return media.metadata.artist && !media.metadata.artist->empty();
}

} // namespace

std::string tray_media_line(const Media& media) {
    const auto& title = media.metadata.title;
    std::string line;
    if (has_artist(media)) {
        line =
            format_qstring(QCoreApplication::translate("Application", "{media_title} by {media_artist}",
                                                       "media title and artist"),
                           fmt::arg("media_title", title), fmt::arg("media_artist", *media.metadata.artist))
                .toStdString();
    }
    std::string shown;
    // With the English pattern, which adds 4 bytes, a 17-byte title and a 5-byte artist give 26
    // bytes, kept whole. A 25-byte title and a 20-byte artist give 49, and since 25 > 22 the title
    // is shown alone. A 15-byte title with the same artist keeps the 39-byte line, which is cut to
    // 32.
    if (line.empty()) {
        shown = title;
    } else if (line.size() > status_line_length && title.size() > title_alone_length) {
        shown = title;
    } else {
        shown = line;
    }
    util::truncate_ellipsis(shown, status_line_length, true);
    return shown;
}

std::string tray_media_tooltip(const Media& media) {
    if (has_artist(media)) {
        return media.metadata.title + "\n" + *media.metadata.artist;
    }
    return media.metadata.title;
}

QString tray_tooltip(const std::string& text) {
    if (text.empty()) {
        return QString::fromUtf8(product_name);
    }
    return QString::fromUtf8(product_name) + "\n" + QString::fromStdString(text);
}

TrayStatus tray_status(bool presence_enabled, bool discord_connected, const Media* media) {
    TrayStatus status;
    if (!presence_enabled) {
        status.tray_icon = "presence-tray-disabled";
        status.presence_text = QCoreApplication::translate("Application", "Presence disabled",
                                                           "checkbox text: presence is currently disabled");
        status.status_text = QCoreApplication::translate("Application", "Click to enable",
                                                         "click the checkbox to enable the presence again");
        return status;
    }
    status.presence_checked = true;
    status.presence_text = QCoreApplication::translate(
        "Application", "Presence is enabled", "checkbox text: the presence is enabled, but not active");
    status.tray_icon = "presence-tray";
    if (!discord_connected) {
        status.status_text = QCoreApplication::translate("Application", "Waiting for Discord",
                                                         "status text: discord is not detected yet");
        return status;
    }
    if (media == nullptr) {
        status.status_text = QCoreApplication::translate("Application", "Waiting for media playback",
                                                         "status text: no media is detected on the device");
        return status;
    }
    status.active = true;
    status.presence_text = QCoreApplication::translate(
        "Application", "Presence is active", "checkbox text: media is shared in the user's discord activity");
    // Paused media still counts as active; only the icon shows the difference.
    status.tray_icon = media->playback.playing ? "presence-tray-active" : "presence-tray-active-paused";
    // Qt reads a single & in action text as a shortcut marker, so it is doubled to show literally:
    // "Rock & Roll" becomes "Rock && Roll".
    status.status_text = QString::fromStdString(tray_media_line(*media)).replace("&", "&&");
    status.status_tooltip = QString::fromStdString(tray_media_tooltip(*media));
    return status;
}

} // namespace ui
