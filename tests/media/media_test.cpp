/*
 * Tests the Media value and its parts: MediaMetadata normalisation, construction defaults,
 * MediaPlayback position arithmetic, set_cover_image, and to_string in its short and detailed
 * forms. Playback keeps a stored position, the time it was taken and a playing flag, and the
 * current position is derived from those, so the playback tests pass a fixed now instead of
 * reading the clock. The text tests check exact strings, including how long texts are cut and how
 * cover URLs are summarised; the last one changes the global content proxy host and sets it back
 * at the end.
 */
#include <limits>

#include <gtest/gtest.h>

#include "media/media.h"
#include "media/service_endpoints.h"

namespace {

using std::nullopt;

media::MediaSource spotify_source() {
    return media::MediaSource(
        media::MediaPlayer(MediaInterface::MacMediaRemote, "com.spotify.client", "Spotify"));
}

// Paused media with the given duration and position, timestamped at the current clock.
Media paused_media(std::int64_t duration, std::int64_t position) {
    Media m(spotify_source(), MediaMetadata("Song"), false, duration);
    m.playback.set_position(position, media::now_ms());
    return m;
}

TEST(MediaMetadata, EmptyTextsBecomeAbsentAndArtistFallsBackToAlbumArtist) {
    struct Case {
        std::optional<std::string> artist, album, album_artist;
        std::optional<std::string> want_artist, want_album, want_album_artist;
    };
    // Empty texts become absent. An artist that is absent or empty takes the album artist, as in
    // the first two rows; an empty album artist is dropped while the artist is kept.
    const Case cases[] = {
        {"", nullopt, "B", "B", nullopt, "B"},     {nullopt, nullopt, "B", "B", nullopt, "B"},
        {"A", nullopt, "", "A", nullopt, nullopt}, {"A", "", nullopt, "A", nullopt, nullopt},
        {"A", "Album", "B", "A", "Album", "B"},    {"", "", "", nullopt, nullopt, nullopt},
    };
    for (const auto& c : cases) {
        const MediaMetadata m("", c.artist, c.album, c.album_artist);
        EXPECT_EQ(m.title, "");
        EXPECT_EQ(m.artist, c.want_artist);
        EXPECT_EQ(m.album, c.want_album);
        EXPECT_EQ(m.album_artist, c.want_album_artist);
        EXPECT_TRUE(m.additional_artists.empty());
    }
}

TEST(Media, ConstructionNormalisesDurationAndStartsPlaybackAtCreation) {
    const auto before = media::now_ms();
    // A negative duration becomes 0.
    const Media m(spotify_source(), MediaMetadata("Song"), true, -5);
    EXPECT_EQ(m.type, MediaType::Music);
    EXPECT_GE(m.created_at, before);
    EXPECT_EQ(m.playback.duration, 0);
    EXPECT_EQ(m.playback.position, 0);
    EXPECT_TRUE(m.playback.playing);
    EXPECT_GE(m.playback.position_timestamp, m.created_at);
    EXPECT_FALSE(m.cover_image);
    EXPECT_FALSE(m.cover_url_guessed);

    // Copies share the player list instead of copying it.
    const Media copy = m;
    EXPECT_EQ(copy.source.get(), m.source.get());
    EXPECT_EQ(copy.created_at, m.created_at);
}

TEST(MediaPlayback, CurrentPositionAdvancesOnlyWhilePlayingAndStopsAtDuration) {
    const std::int64_t now = 1'700'000'000'000;
    struct Case {
        std::int64_t duration, position, age;
        bool playing;
        std::int64_t want;
    };
    // In the first row 190000 + 30000 = 220000 is limited to the 200000 duration, while the third
    // row has no duration and reaches 220000. The last row's max - 10 + 30000 would overflow, so
    // it stops at the maximum.
    const Case cases[] = {
        {200000, 190000, 30000, true, 200000}, // limited to the duration
        {200000, 190000, 30000, false, 190000},
        {0, 190000, 30000, true, 220000},    // no duration: no limit
        {200000, 10000, -5000, true, 10000}, // a timestamp in the future adds nothing
        {200000, 250000, 0, false, 200000},  // a stored position beyond the duration is limited
        {0, -20, 0, false, 0},
        {0, std::numeric_limits<std::int64_t>::max() - 10, 30000, true,
         std::numeric_limits<std::int64_t>::max()}, // saturates instead of overflowing
    };
    for (const auto& c : cases) {
        MediaPlayback p;
        p.duration = c.duration;
        p.position = c.position;
        p.position_timestamp = now - c.age;
        p.playing = c.playing;
        EXPECT_EQ(p.current_position(now), c.want) << c.duration << " " << c.position << " " << c.playing;
    }
}

TEST(MediaPlayback, SetPositionLimitsPositionAndTimestamp) {
    const std::int64_t now = 1'700'000'000'000;
    MediaPlayback p;
    p.duration = 100000;
    // A timestamp 60000 ms after now is pulled back to now; 500 lies within the duration and is
    // kept.
    p.set_position(500, now + 60000, now);
    EXPECT_EQ(p.position, 500);
    EXPECT_EQ(p.position_timestamp, now);

    // 150000 is over the 100000 duration and is limited to it, while a timestamp in the past is
    // kept.
    p.set_position(150000, now - 10, now);
    EXPECT_EQ(p.position, 100000);
    EXPECT_EQ(p.position_timestamp, now - 10);

    // A negative position and a negative timestamp both become 0.
    p.set_position(-3, -50, now);
    EXPECT_EQ(p.position, 0);
    EXPECT_EQ(p.position_timestamp, 0);

    p.duration = 0;
    // With duration 0 there is no upper limit, so 150000 stays.
    p.set_position(150000, now, now);
    EXPECT_EQ(p.position, 150000);

    p.set_duration(-1);
    EXPECT_EQ(p.duration, 0);
    p.set_duration(42);
    EXPECT_EQ(p.duration, 42);
    EXPECT_EQ(p.position, 150000); // not re-based
}

TEST(MediaPlayback, SetPlayingRebasesOnlyOnChange) {
    const std::int64_t t0 = 1'700'000'000'000;
    MediaPlayback p;
    p.duration = 300000;
    p.playing = true;
    p.set_position(1000, t0, t0);

    p.set_playing(true, t0 + 5000); // unchanged: nothing moves
    EXPECT_EQ(p.position, 1000);
    EXPECT_EQ(p.position_timestamp, t0);

    p.set_playing(false, t0 + 5000); // freezes what was reached
    // 1000 plus the 5000 ms played gives 6000, which stays fixed while paused, even 60 s later.
    EXPECT_EQ(p.position, 6000);
    EXPECT_EQ(p.position_timestamp, t0 + 5000);
    EXPECT_EQ(p.current_position(t0 + 60000), 6000);

    p.set_playing(true, t0 + 9000); // keeps the position, restarts the clock
    EXPECT_EQ(p.position, 6000);
    EXPECT_EQ(p.position_timestamp, t0 + 9000);
    // The clock restarts at t0 + 9000, so 1000 ms later the position is 6000 + 1000 = 7000.
    EXPECT_EQ(p.current_position(t0 + 10000), 7000);
}

TEST(Media, SetCoverImageIgnoresNull) {
    Media m(spotify_source(), MediaMetadata("Song"), false, 0);
    m.set_cover_image(std::make_shared<MediaCoverImage>(std::vector<std::uint8_t>{1, 2}, "image/png"));
    const auto cover = m.cover_image;
    ASSERT_TRUE(cover);
    EXPECT_EQ(cover->get()->data, (std::vector<std::uint8_t>{1, 2}));
    m.set_cover_image(nullptr);
    // A null cover leaves the previous cover in place.
    EXPECT_EQ(m.cover_image, cover);
}

TEST(MediaText, WithoutDetails) {
    Media m(spotify_source(), MediaMetadata("Song"), false, 0);
    // The short form is the title, then "via" the player name with its id in parentheses.
    EXPECT_EQ(to_string(m, false), "Song via Spotify (com.spotify.client)");

    Media full(
        media::MediaSource(media::MediaPlayer(MediaInterface::MacMediaRemote, "com.x", nullopt, "tab 2")),
        MediaMetadata("Song", "Artist", "Album"), false, 0);
    full.metadata.additional_artists = {"X", "Y"};
    // The first artist follows "by", additional artists follow "and" separated by commas, the
    // album follows "on", and the player detail appears in parentheses after the player name.
    EXPECT_EQ(to_string(full, false), "Song by Artist and X, Y on Album via com.x (tab 2) (com.x)");
}

TEST(MediaText, AHugeTextIsCutAndTheRestStaysWhole) {
    Media m(spotify_source(), MediaMetadata(std::string(1000000, 't'), "Artist", std::string(1000, 'a')),
            true, 0);
    // Each text is cut to 300 bytes and the rest is counted: 1000000 - 300 = 999700 for the title
    // and 1000 - 300 = 700 for the album. A duration of 0 prints as "?".
    EXPECT_EQ(to_string(m, true),
              std::string(300, 't') + "... [999700 more bytes] by Artist on " + std::string(300, 'a') +
                  "... [700 more bytes] via Spotify (com.spotify.client) [0:00/? playing] "
                  "[cover:none]");
}

TEST(MediaText, DetailsShowPositionDurationStateAndCover) {
    const auto previous_host = media::content_proxy_host();
    // The proxy host is global; only EXPECT checks follow, so a failure does not return early and
    // the old host is always restored at the end.
    media::set_content_proxy_host("cdn.proxy.test");

    struct Case {
        std::int64_t duration, position;
        std::optional<std::string> cover_url;
        bool image;
        std::string want;
    };
    // 83000 ms prints as 1:23 and 100000 as 1:40, while 4500000 prints as 75:00, so minutes do not
    // roll over into hours. The cover part shows the URL's host with its port and no path; a
    // loaded image adds "image/" in front, a URL without a scheme gives an empty host, and the
    // proxy host prints as "proxy".
    const Case cases[] = {
        {100000, 83000, nullopt, false, " [1:23/1:40 paused] [cover:none]"},
        {0, 5000, nullopt, true, " [0:05/? paused] [cover:image]"},
        {5000000, 4500000, "https://a.example:8443/x.png?q", false,
         " [75:00/83:20 paused] [cover:a.example:8443]"},
        {0, 0, "https://a.example", true, " [0:00/? paused] [cover:image/a.example]"},
        {0, 0, "no-scheme/x.png", false, " [0:00/? paused] [cover:]"},
        {0, 0, "no-scheme", true, " [0:00/? paused] [cover:image/]"},
        {0, 0, "https://cdn.proxy.test/abc", false, " [0:00/? paused] [cover:proxy]"},
    };
    for (const auto& c : cases) {
        Media m = paused_media(c.duration, c.position);
        if (c.cover_url) {
            m.cover_url = MediaCoverUrl(*c.cover_url);
        }
        if (c.image) {
            m.set_cover_image(std::make_shared<MediaCoverImage>(std::vector<std::uint8_t>{1}, nullopt));
        }
        EXPECT_EQ(to_string(m, true), "Song via Spotify (com.spotify.client)" + c.want);
    }

    Media playing(spotify_source(), MediaMetadata("Song"), true, 0);
    // Only the part after the short form is compared, which holds the playing state.
    EXPECT_EQ(to_string(playing, true).substr(to_string(playing, false).size()),
              " [0:00/? playing] [cover:none]");

    media::set_content_proxy_host(previous_host);
}

} // namespace
