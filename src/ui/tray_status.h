#pragma once

#include <string>

#include <QString>

#include "media/media.h"

namespace ui {

// The product name: the tray menu's title and the first line of the tray icon's tooltip.
inline constexpr const char* product_name = "Corvala";

// What the tray shows for one presence state: disabled, waiting for Discord, waiting for media, or
// active with the media playing or paused.
struct TrayStatus {
    QString tray_icon; // themed icon name
    QString presence_text;
    bool presence_checked = false;
    // Ready for an action's text: ampersands doubled so that none becomes a mnemonic.
    QString status_text;
    // The whole title (and artist) of the active media; empty in the other states.
    QString status_tooltip;
    bool active = false;
};

TrayStatus tray_status(bool presence_enabled, bool discord_connected, const Media* media);

// The status line for a media item: "<title> by <artist>" (translated) when it fits, else the title
// alone, cut to 32 characters with an ellipsis. Not escaped.
std::string tray_media_line(const Media& media);

// The tooltip text of a media item: the title, and the artist on a second line when there is one.
std::string tray_media_tooltip(const Media& media);

// "Corvala" alone for an empty text, else "Corvala", a line feed and the text.
QString tray_tooltip(const std::string& text);

} // namespace ui
