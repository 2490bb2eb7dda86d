/*
 * Checks the tray's icon name, presence switch and status texts as ui::tray_status derives them
 * from three inputs: whether presence is enabled, whether a connection exists, and the current
 * media, if any. media() builds a playing or paused Media for a fixed player. The tests walk a
 * table of states, then the 32-character cut of the media line, then ampersand escaping and
 * tooltips.
 */
#include <clocale>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ui/tray_status.h"

namespace {

Media media(const std::string& title, std::optional<std::string> artist, bool playing = true) {
    return Media(media::MediaSource(media::MediaPlayer(MediaInterface::MacMediaRemote, "io.mpv")),
                 MediaMetadata(title, std::move(artist)), playing, 60000);
}

TEST(TrayStatus, EachStateHasItsIconSwitchAndStatusLine) {
    const auto playing = media("Song", "Band");
    const auto paused = media("Song", "Band", false);
    struct Case {
        const char* name;
        bool enabled;
        bool connected;
        const Media* media;
        const char* icon;
        const char* presence;
        bool checked;
        const char* status;
    };
    // Precedence read off the table: disabled wins over everything, then a missing connection,
    // then missing media. Presence is active only when all three are present, and pausing changes
    // just the icon.
    const Case cases[] = {
        {"disabled", false, true, &playing, "presence-tray-disabled", "Presence disabled", false,
         "Click to enable"},
        {"waiting for Discord", true, false, &playing, "presence-tray", "Presence is enabled", true,
         "Waiting for Discord"},
        {"waiting for media", true, true, nullptr, "presence-tray", "Presence is enabled", true,
         "Waiting for media playback"},
        {"active, playing", true, true, &playing, "presence-tray-active", "Presence is active", true,
         "Song by Band"},
        {"active, paused", true, true, &paused, "presence-tray-active-paused", "Presence is active", true,
         "Song by Band"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto status = ui::tray_status(c.enabled, c.connected, c.media);
        EXPECT_EQ(status.tray_icon, c.icon);
        EXPECT_EQ(status.presence_text, c.presence);
        EXPECT_EQ(status.presence_checked, c.checked);
        EXPECT_EQ(status.status_text, c.status);
        // Active follows the presence text, and only an active state carries a tooltip.
        EXPECT_EQ(status.active, std::string(c.presence) == "Presence is active");
        EXPECT_EQ(status.status_tooltip.isEmpty(), !status.active);
    }
    // The tooltip puts title and artist on separate lines, without the " by " joiner.
    EXPECT_EQ(ui::tray_status(true, true, &playing).status_tooltip, "Song\nBand");
}

TEST(TrayStatus, TheMediaLineIsShortenedToThirtyTwoCharacters) {
    // Characters are counted as the application counts them: in its UTF-8 locale.
    const std::string previous = std::setlocale(LC_CTYPE, nullptr);
    // Character counting depends on LC_CTYPE, so the test switches to C.UTF-8 and puts the saved
    // locale back after the cases.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    const std::string twenty(20, 't');
    const std::string thirty(30, 'u');
    const std::string forty(40, 'v');
    struct Case {
        const char* name;
        std::string title;
        std::optional<std::string> artist;
        std::string line;
    };
    // Twenty plus " by " plus twenty is 44 characters, over 32, so 31 are kept and the ellipsis is
    // the 32nd. A 30-character title with an artist would need 38, so the artist is dropped rather
    // than cutting the title.
    const Case cases[] = {
        {"title and artist", "Song", "Band", "Song by Band"},
        {"20 and 20 characters: the line is cut", twenty, std::string(20, 'a'),
         (twenty + " by " + std::string(20, 'a')).substr(0, 31) + "\u2026"},
        {"a title of 30 characters is shown alone and whole", thirty, "Band", thirty},
        {"a title of 40 characters without artist", forty, std::nullopt, forty.substr(0, 31) + "\u2026"},
        {"an empty artist counts as none", "Song", "", "Song"},
        {"multibyte characters are never split",
         std::string(16, 'x') + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
                                "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
         std::nullopt,
         std::string(16, 'x') + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
                                "\u00e9\u00e9\u00e9\u00e9\u2026"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ui::tray_media_line(media(c.title, c.artist)), c.line) << c.name;
    }
    std::setlocale(LC_CTYPE, previous.c_str());
}

TEST(TrayStatus, AmpersandsShowLiterallyAndTooltipsStayWhole) {
    const auto rock = media("Rock & Roll", "Band & Co");
    const auto status = ui::tray_status(true, true, &rock);
    // A single & marks a mnemonic in Qt menus, so the status text doubles each one.
    EXPECT_EQ(status.status_text.toStdString(), "Rock && Roll by Band && Co");
    const auto long_artist = media("Rock & Roll", "The Band & Friends With A Very Long Name");
    // The tooltip keeps single ampersands and the whole artist, although the artist alone exceeds
    // 32 characters.
    EXPECT_EQ(ui::tray_status(true, true, &long_artist).status_tooltip.toStdString(),
              "Rock & Roll\nThe Band & Friends With A Very Long Name");
    // With empty media text only the application name remains; otherwise the media lines follow on
    // new lines.
    EXPECT_EQ(ui::tray_tooltip(""), "Corvala");
    EXPECT_EQ(ui::tray_tooltip("Song\nBand"), "Corvala\nSong\nBand");
    // An empty title with no artist gives an empty media tooltip.
    EXPECT_EQ(ui::tray_media_tooltip(media("", std::nullopt)), "");
}

} // namespace
