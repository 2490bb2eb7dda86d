/*
 * Checks how presence::DiscordCorvalaFormatter turns a Media and versioned settings into a
 * DiscordPresenceInfo: text lines, activity type, start and end times, images, buttons and status
 * display type. The fixture gives the formatter a PlayerManager catalogue of four players and a
 * clock fixed at now_ms, so times and image URLs are predictable. Each table case starts from
 * plain_settings() and make_media(), applies its own changes to each, formats once and checks the
 * fields it names. The loop also checks that the four link fields stay empty. A second test walks
 * rows of display type, swap and single-line options to the number they yield, then checks a
 * player's override.
 */
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "media/assets.h"
#include "presence/discord_corvala_formatter.h"

namespace {

using presence::DiscordPresenceInfo;
using Settings = SettingsConfigVersion<1>;
using ActivityType = Settings::ActivityType;
using StatusDisplayType = Settings::StatusDisplayType;
using CoverPlaceholder = Settings::CoverPlaceholder;

// Fixed clock for the formatter; now_s is 1700000000, since integer division drops the 123 ms.
constexpr std::int64_t now_ms = 1700000000123;
constexpr std::int64_t now_s = now_ms / 1000;

// Built-in image URLs come from the assets function, so expectations follow whatever URL it gives.
std::string image(assets::PresenceImage which) {
    return assets::get_presence_image_url(which);
}

// Builds a catalogue entry that the formatter finds from a media source with the same
// MacMediaRemote bundle identifier. Its image URLs embed the id, so a check can tell which
// player's logo was chosen.
PlayerInfo catalogue_player(const std::string& id, const std::string& name, const std::string& bundle,
                            bool service) {
    PlayerInfo player;
    player.id = id;
    player.name = name;
    player.service = service;
    player.identifiers.emplace_back(MediaInterface::MacMediaRemote, bundle);
    player.discord_small_image_url = "https://img.example/" + id + "-small.png";
    player.discord_large_image_url = "https://img.example/" + id + "-large.png";
    return player;
}

// Everything that the formatter can switch on is off, so that each case names what it needs.
Settings plain_settings() {
    Settings settings;
    auto& p = settings.presence;
    // Resetting to Presence{} first means options not switched off below, such as describe_artist,
    // single_line or swap_title_and_artist, keep their default values, and cases set them as
    // needed.
    p = Settings::Presence{};
    p.show_branding = false;
    p.show_player_logo = false;
    p.show_paused_media_duration = false;
    p.show_paused_media_timestamp = false;
    p.show_media_playing_icon = false;
    p.show_media_paused_icon = false;
    p.show_album_name = false;
    p.show_playback_duration = false;
    p.show_album_with_empty_artist = false;
    p.show_alternative_song_link_button = false;
    // Listening gives type 2 in the first case, while Watching gives 3 in later ones.
    p.activity_type = ActivityType::Listening;
    p.no_cover_placeholder = CoverPlaceholder::BrandLogo;
    return settings;
}

// Replaces a Media's source so it matches a catalogue entry by bundle identifier.
std::shared_ptr<const media::MediaSource> source(const std::string& bundle) {
    return std::make_shared<const media::MediaSource>(
        media::MediaPlayer(MediaInterface::MacMediaRemote, bundle));
}

// The default bundle is not in the catalogue. The media has title T, artist A with additional
// artist B, album L, is playing and is 200000 ms long. Its position of 30000 ms is stamped at
// now_ms, so 30 s have played, and it was created 60 s before now.
Media make_media(const std::string& bundle = "org.example.unknown") {
    Media media(media::MediaSource(media::MediaPlayer(MediaInterface::MacMediaRemote, bundle)),
                MediaMetadata("T", "A", "L"), true, 200000);
    media.metadata.additional_artists = {"B"};
    media.playback.position = 30000;
    media.playback.position_timestamp = now_ms;
    media.created_at = now_ms - 60000;
    return media;
}

class FormatterTest : public ::testing::Test {
protected:
    // The browser entry represents the youtube-music entry, which player_mapping can select; the
    // second and fourth entries are services.
    FormatterTest() {
        players->add_player(catalogue_player("vlc", "VLC", "org.videolan.vlc", false));
        players->add_player(catalogue_player("spotify", "Spotify", "com.spotify.client", true));
        auto browser = catalogue_player("browser", "Browser", "org.example.browser", false);
        browser.represents = {"youtube-music"};
        players->add_player(browser);
        players->add_player(catalogue_player("youtube-music", "YouTube Music", "music.youtube.com", true));
    }

    std::shared_ptr<PlayerManager> players = std::make_shared<PlayerManager>();
    // The clock lambda returns now_ms, so every computed time derives from it.
    presence::DiscordCorvalaFormatter formatter{players, [] { return now_ms; }};
};

// One table row: a name for the failure trace, changes to the settings and to the media, and the
// checks on the result.
struct Case {
    const char* name;
    std::function<void(Settings&)> settings;
    std::function<void(Media&)> media;
    std::function<void(const DiscordPresenceInfo&)> check;
};

TEST_F(FormatterTest, CaseTable) {
    const Case cases[] = {
        {"two lines, artists joined, album as image text",
         [](Settings& s) { s.presence.show_album_name = true; }, [](Media&) {},
         [](const DiscordPresenceInfo& i) {
             // Type 2 comes from the Listening activity set by plain_settings.
             EXPECT_EQ(i.type, 2);
             EXPECT_EQ(i.details, "T");
             // Main and additional artists are joined with a comma and space, and with
             // show_album_name the album becomes the large image text.
             EXPECT_EQ(i.state, "A, B");
             EXPECT_EQ(i.large_text, "L");
         }},
        {"described artist and album",
         [](Settings& s) {
             s.presence.show_album_name = true;
             s.presence.describe_artist = true;
             s.presence.describe_album = true;
         },
         [](Media&) {},
         [](const DiscordPresenceInfo& i) {
             // describe_artist and describe_album add the prefixes by and on.
             EXPECT_EQ(i.state, "by A, B");
             EXPECT_EQ(i.large_text, "on L");
         }},
        {"album stands in for a missing artist and is used up",
         [](Settings& s) {
             s.presence.show_album_name = true;
             s.presence.show_album_with_empty_artist = true;
             s.presence.describe_album = true;
         },
         [](Media& m) {
             m.metadata.artist.reset();
             m.metadata.additional_artists.clear();
         },
         [](const DiscordPresenceInfo& i) {
             EXPECT_EQ(i.details, "T");
             // With no artist, the described album fills the state line and large_text is left
             // empty, so the album appears once.
             EXPECT_EQ(i.state, "on L");
             EXPECT_EQ(i.large_text, "");
         }},
        {"album of the cover when the media has none", [](Settings& s) { s.presence.show_album_name = true; },
         [](Media& m) {
             m.metadata.album.reset();
             // The media's own album is gone, so the album given with the cover URL is used as
             // image text.
             m.cover_url = MediaCoverUrl("https://covers.example/c.jpg", "Cover Album");
         },
         [](const DiscordPresenceInfo& i) { EXPECT_EQ(i.large_text, "Cover Album"); }},
        {"an empty artist is not described", [](Settings& s) { s.presence.describe_artist = true; },
         [](Media& m) {
             // The artist is present but empty, and no by prefix is added to it.
             m.metadata.artist = "";
             m.metadata.additional_artists.clear();
         },
         [](const DiscordPresenceInfo& i) { EXPECT_EQ(i.state, ""); }},
        {"single line while watching",
         [](Settings& s) {
             s.presence.single_line = true;
             s.presence.show_album_name = true;
             s.presence.activity_type = ActivityType::Watching;
             s.presence.describe_album = true;
         },
         [](Media& m) { m.metadata.additional_artists.clear(); },
         [](const DiscordPresenceInfo& i) {
             // Watching gives type 3. single_line puts title and artist together on the details
             // line with a separator, and the described album takes the state line.
             EXPECT_EQ(i.type, 3);
             EXPECT_EQ(i.details, "T \xe2\x80\x93 A");
             EXPECT_EQ(i.state, "on L");
             EXPECT_EQ(i.large_text, "L") << "described only while listening";
         }},
        {"single line while listening has no state",
         [](Settings& s) {
             s.presence.single_line = true;
             s.presence.show_album_name = true;
         },
         [](Media& m) { m.metadata.additional_artists.clear(); },
         [](const DiscordPresenceInfo& i) {
             EXPECT_EQ(i.details, "T \xe2\x80\x93 A");
             // Listening on a single line leaves the state empty, and the album stays only in the
             // large image text.
             EXPECT_EQ(i.state, "");
             EXPECT_EQ(i.large_text, "L");
         }},
        {"artist and album on one line",
         [](Settings& s) {
             s.presence.artist_album_line = true;
             s.presence.show_album_name = true;
         },
         [](Media& m) { m.metadata.additional_artists.clear(); },
         [](const DiscordPresenceInfo& i) {
             // artist_album_line joins artist and album on the state line with a separator other
             // than the single-line one, and empties large_text.
             EXPECT_EQ(i.state, "A \xe2\x80\x94 L");
             EXPECT_EQ(i.large_text, "");
         }},
        {"swapped lines", [](Settings& s) { s.presence.swap_title_and_artist = true; }, [](Media&) {},
         [](const DiscordPresenceInfo& i) {
             // Swapping moves the joined artists to details and the title to state.
             EXPECT_EQ(i.details, "A, B");
             EXPECT_EQ(i.state, "T");
         }},
        {"no song information",
         [](Settings& s) {
             s.presence.show_no_song_information = true;
             s.presence.show_album_name = true;
             s.presence.show_branding = true;
         },
         [](Media& m) {
             m.cover_url = MediaCoverUrl("https://covers.example/c.jpg");
             m.url = "https://music.example/t";
         },
         [](const DiscordPresenceInfo& i) {
             // show_no_song_information blanks all three text fields and shows the logo despite
             // the cover. The song link does not become a button, leaving only branding.
             EXPECT_EQ(i.details, "");
             EXPECT_EQ(i.state, "");
             EXPECT_EQ(i.large_text, "");
             EXPECT_EQ(i.large_image, image(assets::PresenceImage::Logo));
             EXPECT_EQ(i.buttons[0].label, "Get this status");
             EXPECT_EQ(i.buttons[1].label, "");
         }},
        {"playing: elapsed and remaining time", [](Settings& s) { s.presence.show_playback_duration = true; },
         [](Media&) {},
         [](const DiscordPresenceInfo& i) {
             // Elapsed time: (1700000000123 - 30000) / 1000 = 1699999970, and the end adds the
             // 200000 ms duration as 200 s.
             EXPECT_EQ(i.start, (now_ms - 30000) / 1000);
             // Durations round to whole seconds, with halves going to the even second: in the next
             // two cases 200500 ms gives 200 and 201500 ms gives 202.
             EXPECT_EQ(i.end, i.start + 200);
         }},
        {"playing: a half second rounds down to even",
         [](Settings& s) { s.presence.show_playback_duration = true; },
         [](Media& m) { m.playback.duration = 200500; },
         [](const DiscordPresenceInfo& i) { EXPECT_EQ(i.end, i.start + 200); }},
        {"playing: a half second rounds up to even",
         [](Settings& s) { s.presence.show_playback_duration = true; },
         [](Media& m) { m.playback.duration = 201500; },
         [](const DiscordPresenceInfo& i) { EXPECT_EQ(i.end, i.start + 202); }},
        {"playing: thirty hours show as one day",
         [](Settings& s) { s.presence.show_playback_duration = true; },
         [](Media& m) { m.playback.duration = 30LL * 3600000; },
         [](const DiscordPresenceInfo& i) { EXPECT_EQ(i.end, i.start + 86400); }},
        {"playing: a hundred hours have no end",
         [](Settings& s) { s.presence.show_playback_duration = true; },
         [](Media& m) { m.playback.duration = 100LL * 3600000; },
         [](const DiscordPresenceInfo& i) {
             // Thirty hours, 108000 s, show as 86400 s, while a hundred hours keep the start but
             // get no end.
             EXPECT_EQ(i.start, (now_ms - 30000) / 1000);
             EXPECT_EQ(i.end, 0);
         }},
        {"playing without the duration option: no times", [](Settings&) {}, [](Media&) {},
         [](const DiscordPresenceInfo& i) {
             // Without show_playback_duration, playing media gets neither time.
             EXPECT_EQ(i.start, 0);
             EXPECT_EQ(i.end, 0);
         }},
        {"paused: frozen countdown a year ahead",
         [](Settings& s) {
             s.presence.show_paused_media_duration = true;
             s.presence.show_playback_duration = true;
         },
         [](Media& m) { m.playback.playing = false; },
         [](const DiscordPresenceInfo& i) {
             // Paused with the duration option, start is now_s plus 31536000 s, which is
             // 1731536000, and the end adds the 200 s duration to that frozen start.
             EXPECT_EQ(i.start, now_s + 31536000);
             EXPECT_EQ(i.end, i.start + 200);
         }},
        {"paused: the timestamp option wins",
         [](Settings& s) {
             s.presence.show_paused_media_duration = true;
             s.presence.show_paused_media_timestamp = true;
         },
         [](Media& m) { m.playback.playing = false; },
         [](const DiscordPresenceInfo& i) {
             // The timestamp option takes precedence. Start is created_at, (1700000000123 - 60000)
             // / 1000 = 1699999940, with no end, even though show_playback_duration is off.
             EXPECT_EQ(i.start, (now_ms - 60000) / 1000);
             EXPECT_EQ(i.end, 0);
         }},
        {"paused without either option: no times",
         [](Settings& s) { s.presence.show_playback_duration = true; },
         [](Media& m) { m.playback.playing = false; },
         [](const DiscordPresenceInfo& i) {
             // show_playback_duration alone gives no times while paused.
             EXPECT_EQ(i.start, 0);
             EXPECT_EQ(i.end, 0);
         }},
        {"a GIF beats the still cover; the logo goes small",
         [](Settings& s) { s.presence.show_player_logo = true; },
         [](Media& m) {
             m.source = source("org.videolan.vlc");
             m.cover_url = MediaCoverUrl("https://covers.example/c.jpg");
             m.animated_cover_url =
                 MediaCoverUrl("https://covers.example/a.gif", std::nullopt, MediaCoverFormat::Gif);
         },
         [](const DiscordPresenceInfo& i) {
             // The GIF animated cover is the large image over the still cover. With
             // show_player_logo, the catalogue player's small logo and name fill the small slot.
             EXPECT_EQ(i.large_image, "https://covers.example/a.gif");
             EXPECT_EQ(i.small_image, "https://img.example/vlc-small.png");
             EXPECT_EQ(i.small_text, "VLC");
         }},
        {"an animated cover that is no GIF is not shown", [](Settings&) {},
         [](Media& m) {
             // An animated cover in M3u8 format is passed over, and the still cover is shown.
             m.cover_url = MediaCoverUrl("https://covers.example/c.jpg");
             m.animated_cover_url =
                 MediaCoverUrl("https://covers.example/a.m3u8", std::nullopt, MediaCoverFormat::M3u8);
         },
         [](const DiscordPresenceInfo& i) { EXPECT_EQ(i.large_image, "https://covers.example/c.jpg"); }},
        {"compact disc placeholder with the player's logo",
         [](Settings& s) {
             s.presence.show_player_logo = true;
             s.presence.no_cover_placeholder = CoverPlaceholder::CompactDisc;
         },
         [](Media& m) { m.source = source("org.videolan.vlc"); },
         [](const DiscordPresenceInfo& i) {
             // With no cover, the compact disc placeholder is the large image and the small slot
             // still shows the player's logo.
             EXPECT_EQ(i.large_image, image(assets::PresenceImage::CompactDisc));
             EXPECT_EQ(i.small_image, "https://img.example/vlc-small.png");
             EXPECT_EQ(i.small_text, "VLC");
         }},
        {"the paused icon replaces the player's logo",
         [](Settings& s) {
             s.presence.show_player_logo = true;
             s.presence.show_media_paused_icon = true;
             s.presence.no_cover_placeholder = CoverPlaceholder::CompactDisc;
         },
         [](Media& m) {
             m.source = source("org.videolan.vlc");
             m.playback.playing = false;
         },
         [](const DiscordPresenceInfo& i) {
             // Paused with show_media_paused_icon, the paused icon and its text take the small
             // slot instead of the player's logo.
             EXPECT_EQ(i.large_image, image(assets::PresenceImage::CompactDisc));
             EXPECT_EQ(i.small_image, image(assets::PresenceImage::Paused));
             EXPECT_EQ(i.small_text, "Paused");
         }},
        {"player logo placeholder: the player's large image, no small logo",
         [](Settings& s) {
             s.presence.show_player_logo = true;
             s.presence.no_cover_placeholder = CoverPlaceholder::PlayerLogo;
         },
         [](Media& m) { m.source = source("org.videolan.vlc"); },
         [](const DiscordPresenceInfo& i) {
             // This placeholder uses the player's large image, so no small logo is added despite
             // show_player_logo.
             EXPECT_EQ(i.large_image, "https://img.example/vlc-large.png");
             EXPECT_EQ(i.small_image, "");
         }},
        {"player logo placeholder without a catalogue player: the product logo",
         [](Settings& s) { s.presence.no_cover_placeholder = CoverPlaceholder::PlayerLogo; }, [](Media&) {},
         [](const DiscordPresenceInfo& i) { EXPECT_EQ(i.large_image, image(assets::PresenceImage::Logo)); }},
        {"playing and paused placeholder shows no small icon",
         [](Settings& s) {
             s.presence.show_media_paused_icon = true;
             s.presence.no_cover_placeholder = CoverPlaceholder::PlayingPausedIcon;
         },
         [](Media& m) { m.playback.playing = false; },
         [](const DiscordPresenceInfo& i) {
             // The paused icon is already the large image, so the small slot stays empty although
             // show_media_paused_icon is on.
             EXPECT_EQ(i.large_image, image(assets::PresenceImage::Paused));
             EXPECT_EQ(i.small_image, "");
         }},
        {"playing icon for a player the catalogue lacks",
         [](Settings& s) { s.presence.show_media_playing_icon = true; }, [](Media&) {},
         [](const DiscordPresenceInfo& i) {
             // A player missing from the catalogue still gets the playing icon and its text.
             EXPECT_EQ(i.small_image, image(assets::PresenceImage::Playing));
             EXPECT_EQ(i.small_text, "Playing");
         }},
        {"a player's override hides the playing icon",
         [](Settings& s) {
             s.presence.show_media_playing_icon = true;
             // Overrides are keyed by catalogue id, and this one switches the icon off for that
             // player alone.
             s.player_overrides.well_known["vlc"].show_media_playing_icon = false;
         },
         [](Media& m) { m.source = source("org.videolan.vlc"); },
         [](const DiscordPresenceInfo& i) { EXPECT_EQ(i.small_image, ""); }},
        {"a service always shows its logo and never the playing icon",
         [](Settings& s) { s.presence.show_media_playing_icon = true; },
         [](Media& m) {
             m.source = source("com.spotify.client");
             m.cover_url = MediaCoverUrl("https://covers.example/c.jpg");
         },
         [](const DiscordPresenceInfo& i) {
             // A service shows its small logo and name with show_player_logo off, and the enabled
             // playing icon is not shown.
             EXPECT_EQ(i.small_image, "https://img.example/spotify-small.png");
             EXPECT_EQ(i.small_text, "Spotify");
         }},
        {"overrides: activity type of the player, album prefix of the presence option",
         [](Settings& s) {
             s.presence.describe_album = true;
             s.player_overrides.well_known["vlc"].activity_type = ActivityType::Watching;
         },
         [](Media& m) { m.source = source("org.videolan.vlc"); },
         [](const DiscordPresenceInfo& i) {
             // The override makes the activity Watching, type 3, while describe_album still comes
             // from the presence options. Without single_line, the large text is described.
             EXPECT_EQ(i.type, 3);
             EXPECT_EQ(i.large_text, "on L");
         }},
        {"mapped player: shown as the player it represents",
         [](Settings& s) {
             s.presence.show_player_logo = true;
             s.presence.show_alternative_song_link_button = true;
             // player_mapping is keyed by catalogue id and points the browser entry at one it
             // represents.
             s.player_settings.player_mapping["browser"] = "youtube-music";
         },
         [](Media& m) {
             m.source = source("org.example.browser");
             m.cover_url = MediaCoverUrl("https://covers.example/c.jpg");
             m.url = "https://music.youtube.com/watch";
         },
         [](const DiscordPresenceInfo& i) {
             // The small logo, the small text and the song link button's label all use the
             // represented player's name.
             EXPECT_EQ(i.small_image, "https://img.example/youtube-music-small.png");
             EXPECT_EQ(i.small_text, "YouTube Music");
             EXPECT_EQ(i.buttons[0].label, "Play on YouTube Music");
         }},
        {"branding alone", [](Settings& s) { s.presence.show_branding = true; }, [](Media&) {},
         [](const DiscordPresenceInfo& i) {
             // Branding alone fills the first button with the download page and leaves the second
             // empty.
             EXPECT_EQ(i.buttons[0].label, "Get this status");
             EXPECT_EQ(i.buttons[0].url, presence::download_page_url);
             EXPECT_EQ(i.buttons[1].label, "");
         }},
        {"a podcast's link comes first", [](Settings& s) { s.presence.show_branding = true; },
         [](Media& m) {
             m.type = MediaType::Podcast;
             m.url = "https://pod.example/e";
         },
         [](const DiscordPresenceInfo& i) {
             // A podcast's own link takes the first button and pushes branding to the second.
             EXPECT_EQ(i.buttons[0].label, "Listen to this podcast");
             EXPECT_EQ(i.buttons[0].url, "https://pod.example/e");
             EXPECT_EQ(i.buttons[1].label, "Get this status");
         }},
        {"no player name to play on: the plain label",
         [](Settings& s) { s.presence.show_alternative_song_link_button = true; },
         [](Media& m) { m.url = "https://music.example/t"; },
         [](const DiscordPresenceInfo& i) { EXPECT_EQ(i.buttons[0].label, "Listen to this song"); }},
    };
    // Each case starts from fresh settings and media, so no change carries into the next, and
    // SCOPED_TRACE names the failing case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings = plain_settings();
        c.settings(settings);
        Media media = make_media();
        c.media(media);
        const auto info = formatter.format(media, settings);
        c.check(info);
        // These four link fields are expected empty in every case, whatever else it sets.
        EXPECT_EQ(info.details_url, "");
        EXPECT_EQ(info.state_url, "");
        EXPECT_EQ(info.large_url, "");
        EXPECT_EQ(info.small_url, "");
    }
}

// Maps display_type, swap_title_and_artist and single_line to the numeric status_display_type.
TEST_F(FormatterTest, StatusDisplayType) {
    struct Row {
        StatusDisplayType display;
        bool swap;
        bool single_line;
        std::int32_t expected;
    };
    // Traced from the rows: None, PlayerName and MediaType give 0. TitleLine gives 2, or 1 when
    // swapped. ArtistLine gives 1, but 2 when swapped or on a single line. The out-of-range value
    // 9 gives 0.
    const Row rows[] = {
        {StatusDisplayType::None, false, false, 0},      {StatusDisplayType::PlayerName, false, false, 0},
        {StatusDisplayType::MediaType, false, true, 0},  {StatusDisplayType::TitleLine, false, false, 2},
        {StatusDisplayType::TitleLine, false, true, 2},  {StatusDisplayType::ArtistLine, false, false, 1},
        {StatusDisplayType::ArtistLine, false, true, 2}, {StatusDisplayType::TitleLine, true, false, 1},
        {StatusDisplayType::ArtistLine, true, false, 2}, {static_cast<StatusDisplayType>(9), false, false, 0},
    };
    for (const auto& row : rows) {
        Settings settings = plain_settings();
        settings.presence.display_type = row.display;
        settings.presence.swap_title_and_artist = row.swap;
        settings.presence.single_line = row.single_line;
        // The streamed values identify the failing row.
        EXPECT_EQ(formatter.format(make_media(), settings).status_display_type, row.expected)
            << static_cast<int>(row.display) << " swap " << row.swap << " single " << row.single_line;
    }

    // A player's own display type replaces the presence option.
    Settings settings = plain_settings();
    settings.presence.display_type = StatusDisplayType::ArtistLine;
    // The override for the vlc entry replaces ArtistLine with TitleLine, so the result is 2 rather
    // than 1.
    settings.player_overrides.well_known["vlc"].display_type = StatusDisplayType::TitleLine;
    EXPECT_EQ(formatter.format(make_media("org.videolan.vlc"), settings).status_display_type, 2);
}

} // namespace
