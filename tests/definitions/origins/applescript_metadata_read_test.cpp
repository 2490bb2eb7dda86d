/*
 * Reads simulated players once through a SourceHandle's internal_read and checks the Media it
 * builds. The tests cover converted fields, how the playback state decides whether there is media,
 * artwork handling in the Apple Music definition, and the title re-read that tests consistency.
 * The fixture installs and launches both players, and every read builds a fresh handle with
 * default options and a callback that discards media. TearDown resets the simulation and the
 * shared Workspace, so no player state leaks into the next test.
 */
#include <QBuffer>
#include <QImage>

#include <gmock/gmock.h>

#include "definitions/origins/applescript/metadata_accessors.h"
#include "definitions/origins/applescript_source_handle.h"
#include "platform/workspace.h"
#include "support/simulated_players.h"

namespace {

using definitions::origins::AppleScriptMediaOrigin;
using definitions::origins::AppleScriptMediaOriginOptions;
using namespace definitions::origins::applescript;
namespace players = test::players;
namespace simulation = platform::scripting::simulation;
using SourceHandle = AppleScriptMediaOrigin::SourceHandle;

// Encodes a 2×2 blue image as PNG in memory, so artwork bytes can be compared exactly with what
// the read returns.
platform::Bytes png_bytes() {
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return platform::Bytes(bytes.begin(), bytes.end());
}

// One read of a player at a time, on the test's thread (no poll thread is started).
class MetadataReadTest : public testing::Test {
protected:
    void SetUp() override {
        spotify = players::install_spotify();
        spotify->launch(101);
        music = players::install_apple_music();
        music->launch(102);
    }
    void TearDown() override {
        simulation::reset();
        platform::Workspace::shared().reset();
    }

    // No poll thread is started: internal_read runs on the caller's thread and returns the media
    // and a consistency flag.
    std::unique_ptr<SourceHandle> handle(const ScriptablePlayer& player) {
        return std::make_unique<SourceHandle>(player.bundle_id, player.properties, player.notification_name,
                                              std::make_shared<const AppleScriptMediaOriginOptions>(),
                                              [](AppleScriptMediaOrigin::MediaPtr) {});
    }
    // Passing true enables the second title read, as the consistency test below shows by counting
    // reads.
    std::shared_ptr<const Media> read_spotify() {
        return handle(spotify_player())->internal_read(true).first;
    }
    std::shared_ptr<const Media> read_music() {
        return handle(apple_music_player())->internal_read(true).first;
    }

    std::shared_ptr<simulation::SimulatedApplication> spotify;
    std::shared_ptr<simulation::SimulatedApplication> music;
};

TEST_F(MetadataReadTest, SpotifyTrackBecomesACompleteMedia) {
    players::set_spotify_track(*spotify, {.title = "Song",
                                          .artist = "Artist",
                                          .album = "Album",
                                          .album_artist = "Band",
                                          .duration_seconds = 180,
                                          .position_seconds = 179,
                                          .spotify_url = "spotify:track:abc123",
                                          .artwork_url = "https://covers.example/abc.jpg"});
    // Taken before the read, so the position timestamp is checked to be from this read or later.
    const auto before = media::now_ms();
    const auto media = read_spotify();
    ASSERT_TRUE(media);
    EXPECT_EQ(media->metadata.title, "Song");
    EXPECT_EQ(media->metadata.artist, "Artist");
    EXPECT_EQ(media->metadata.album, "Album");
    EXPECT_EQ(media->metadata.album_artist, "Band");
    EXPECT_TRUE(media->playback.playing);
    // Seconds become milliseconds: 180 gives 180000 and 179 gives 179000. The Spotify definition
    // yields a cover URL paired with the album but no image, and the link is rewritten to a web
    // URL.
    EXPECT_EQ(media->playback.duration, 180000);
    EXPECT_EQ(media->playback.position, 179000);
    EXPECT_GE(media->playback.position_timestamp, before);
    ASSERT_TRUE(media->cover_url);
    EXPECT_EQ(*media->cover_url, MediaCoverUrl("https://covers.example/abc.jpg", "Album"));
    EXPECT_EQ(media->cover_image, nullptr);
    EXPECT_EQ(media->url, "https://open.spotify.com/track/abc123");
    const auto& player = media->player();
    EXPECT_EQ(player.identifier.interface, MediaInterface::MacMediaRemote);
    EXPECT_EQ(player.identifier.id, "com.spotify.client");
    EXPECT_EQ(player.name, "Spotify");
    EXPECT_EQ(media->source->players.size(), 1u);
}

// Spotify's table knows only kPSP and kPSp, so kPSF gives no media there but counts as playing for
// Apple Music. kPSS gives no media for either player.
TEST_F(MetadataReadTest, PlaybackStateDecidesWhetherThereIsMedia) {
    struct Case {
        bool apple_music;
        const char* state;
        std::optional<bool> playing; // absent: no media
    };
    const std::vector<Case> cases{
        {false, "kPSP", true},         {false, "kPSp", false},
        {false, "kPSS", std::nullopt}, {false, "kPSF", std::nullopt}, // not in Spotify's table
        {true, "kPSF", true},          {true, "kPSR", true},
        {true, "kPSp", false},         {true, "kPSS", std::nullopt},
    };
    for (const auto& c : cases) {
        const players::Track track{.title = "Song", .duration_seconds = 100, .state = c.state};
        c.apple_music ? players::set_apple_music_track(*music, track)
                      : players::set_spotify_track(*spotify, track);
        const auto media = c.apple_music ? read_music() : read_spotify();
        EXPECT_EQ(media ? std::optional(media->playback.playing) : std::nullopt, c.playing)
            << (c.apple_music ? "Apple Music " : "Spotify ") << c.state;
    }

    // An empty title gives no media.
    players::set_spotify_track(*spotify, {.title = ""});
    EXPECT_EQ(read_spotify(), nullptr);
    spotify->remove("pPlS");
    players::set_spotify_track(*spotify, {.title = "Song"});
    // Removed after the track is set, so the read finds no pPlS property. With no playback state
    // at all there is no media, even though a title exists.
    spotify->remove("pPlS");
    EXPECT_EQ(read_spotify(), nullptr);
}

TEST_F(MetadataReadTest, AppleMusicArtworkPrefersRawDataOverThePicture) {
    QImage picture(3, 3, QImage::Format_RGB32);
    picture.fill(Qt::green);
    const auto png = png_bytes();

    // 214.5 s gives 214500 ms. The four-character format "PNG " maps to image/png, and the data is
    // passed through unchanged in place of the picture.
    players::set_apple_music_track(*music, {.title = "Song",
                                            .duration_seconds = 214.5,
                                            .artwork_data = png,
                                            .artwork_format = "PNG ",
                                            .artwork_picture = picture});
    auto media = read_music();
    ASSERT_TRUE(media && media->cover_image);
    EXPECT_EQ(media->playback.duration, 214500);
    EXPECT_EQ(media->cover_image->get()->content_type, "image/png");
    EXPECT_EQ(media->cover_image->get()->data, png);
    EXPECT_FALSE(media->cover_url);

    // An unknown format leaves the content type open.
    players::set_apple_music_track(*music, {.title = "Song", .artwork_data = png, .artwork_format = "PICT"});
    media = read_music();
    ASSERT_TRUE(media && media->cover_image);
    EXPECT_EQ(media->cover_image->get()->content_type, std::nullopt);

    // Present but empty data means no cover: the picture is not read.
    players::set_apple_music_track(
        *music, {.title = "Song", .artwork_data = platform::Bytes{}, .artwork_picture = picture});
    media = read_music();
    ASSERT_TRUE(media);
    EXPECT_EQ(media->cover_image, nullptr);
    // A zero count proves the picture property was never read once empty data was found.
    EXPECT_EQ(music->get_count("pTrk/cArt[0]/pPCT"), 0);

    // With only a picture, the image is re-encoded as JPEG at its original 3×3 size.
    players::set_apple_music_track(*music, {.title = "Song", .artwork_picture = picture});
    media = read_music();
    ASSERT_TRUE(media && media->cover_image);
    EXPECT_EQ(media->cover_image->get()->content_type, "image/jpeg");
    const auto& data = media->cover_image->get()->data;
    EXPECT_EQ(QImage::fromData(data.data(), static_cast<int>(data.size()), "JPEG").size(), QSize(3, 3));
}

// With true, the title is read twice, and with false once. The hook changes the title when pPlS is
// read, which happens between the two title reads. The media therefore keeps "First" and is
// flagged as inconsistent.
TEST_F(MetadataReadTest, ConsistencyCheckReadsTheTitleAgain) {
    players::set_spotify_track(*spotify, {.title = "First"});
    auto source = handle(spotify_player());
    EXPECT_EQ(source->internal_read(true).second, true);
    EXPECT_EQ(spotify->get_count("pTrk/pnam"), 2);
    EXPECT_EQ(source->internal_read(false).second, true);
    EXPECT_EQ(spotify->get_count("pTrk/pnam"), 3);

    spotify->on_get([&](const std::string& path, int) {
        if (path == "pPlS") {
            spotify->set("pTrk/pnam", platform::scripting::Object::text("Second"));
        }
    });
    const auto [media, consistent] = source->internal_read(true);
    ASSERT_TRUE(media);
    EXPECT_EQ(media->metadata.title, "First");
    EXPECT_FALSE(consistent);
}

TEST(MetadataAccessorsTest, NeedsAnApplication) {
    EXPECT_THAT(
        [] { MetadataAccessors::for_application(nullptr, spotify_player().properties); },
        testing::ThrowsMessage<std::invalid_argument>(testing::StrEq("The application cannot be null")));
}

} // namespace
