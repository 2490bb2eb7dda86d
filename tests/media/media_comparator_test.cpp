/*
 * Tests MediaComparator, which decides whether two Media values are equal by checking a chosen set
 * of attributes, given either as a predicate or as an attribute set; an empty predicate means
 * every attribute. Each test copies base_media and alters the copy, so only the changed fields
 * differ. Together the tests fix which attributes take part, the order they are asked about with
 * the cover image last, that the first difference ends the walk, the inclusive position tolerance,
 * and how cover images and cover URLs compare. The last test covers the separate
 * same_media_metadata and same_media_playback helpers.
 */
#include <gtest/gtest.h>

#include "media/media_comparator.h"

namespace {

using media::MediaComparator;
using A = media::MediaComparisonAttribute;

// The reference media every test copies: paused, 300000 ms long, at position 10000.
Media base_media() {
    Media m(media::MediaSource(media::MediaPlayer(MediaInterface::MacMediaRemote, "com.x")),
            MediaMetadata("Title", "Artist", "Album", "Album Artist"), false, 300000);
    m.playback.set_position(10000, media::now_ms());
    return m;
}

// A one-byte cover; two calls with the same byte give distinct objects with equal content, which
// is what the cover comparisons rely on.
std::shared_ptr<const MediaCoverImage> cover(std::uint8_t byte) {
    return std::make_shared<MediaCoverImage>(std::vector<std::uint8_t>{byte}, "image/png");
}

struct Change {
    A attribute;
    std::function<void(Media&)> apply;
};

// One entry per attribute, each making a copy differ from base_media in that attribute alone; the
// list is static, so it is built once and shared by every loop.
const std::vector<Change>& changes() {
    static const std::vector<Change> list{
        {A::Title, [](Media& m) { m.metadata.title = "Other"; }},
        {A::Artist, [](Media& m) { m.metadata.artist.reset(); }},
        {A::AdditionalArtists, [](Media& m) { m.metadata.additional_artists = {"X"}; }},
        {A::Album, [](Media& m) { m.metadata.album = "Other"; }},
        {A::AlbumArtist, [](Media& m) { m.metadata.album_artist = "Other"; }},
        {A::Playing, [](Media& m) { m.playback.playing = true; }},
        {A::Position, [](Media& m) { m.playback.position = 20000; }},
        {A::Duration, [](Media& m) { m.playback.duration = 400000; }},
        {A::CoverImage, [](Media& m) { m.set_cover_image(cover(1)); }},
        {A::CoverUrl, [](Media& m) { m.cover_url = MediaCoverUrl("https://a/x.png"); }},
        {A::AnimatedCoverUrl,
         [](Media& m) {
             // The M3u8 format is set as well, so this URL differs from base_media, which has no
             // animated cover at all.
             m.animated_cover_url = MediaCoverUrl("https://a/x.m3u8", std::nullopt, MediaCoverFormat::M3u8);
         }},
        {A::Url, [](Media& m) { m.set_url("https://a/track"); }},
    };
    return list;
}

TEST(MediaComparator, EachAttributeCountsOnlyWhenSelected) {
    const Media a = base_media();
    for (const auto& change : changes()) {
        Media b = a;
        change.apply(b);
        // Only used to name the failing attribute in the output.
        const auto only = static_cast<int>(change.attribute);
        // An empty predicate compares all attributes, so the copy differs; the next two select
        // just the changed attribute and must also see the difference, while the last one selects
        // everything else and must see equality.
        EXPECT_FALSE(MediaComparator(MediaComparator::Predicate()).equals(a, b)) << only;
        EXPECT_FALSE(MediaComparator([&](A x) { return x == change.attribute; }).equals(a, b)) << only;
        EXPECT_FALSE(MediaComparator(MediaComparator::AttributeSet{change.attribute}).equals(a, b)) << only;
        EXPECT_TRUE(MediaComparator([&](A x) { return x != change.attribute; }).equals(a, b)) << only;
    }
}

TEST(MediaComparator, ChecksAttributesInFixedOrderCoverImageLast) {
    std::vector<int> asked;
    const MediaComparator recording([&asked](A x) {
        asked.push_back(static_cast<int>(x));
        return true;
    });
    const Media a = base_media();
    Media b = a;
    EXPECT_TRUE(recording.equals(a, b));
    // The cover image, 8, is asked about after 9, 10 and 11, so it comes last although it sits in
    // the middle of the numbering.
    EXPECT_EQ(asked, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 8}));

    // The first difference ends the comparison.
    asked.clear();
    b.metadata.album = "Other";
    EXPECT_FALSE(recording.equals(a, b));
    // Album is 3, so attributes 4 onward are never asked about once it differs.
    EXPECT_EQ(asked, (std::vector<int>{0, 1, 2, 3}));
}

TEST(MediaComparator, CompareAllOnlyForAnEmptyPredicate) {
    const MediaComparator all{MediaComparator::Predicate()};
    EXPECT_TRUE(all.compare_all());
    // With compare_all, check_attribute answers true for any attribute, Url included.
    EXPECT_TRUE(all.check_attribute(A::Url));

    const MediaComparator titles([](A x) { return x == A::Title || x == A::Artist; });
    EXPECT_FALSE(titles.compare_all());
    EXPECT_TRUE(titles.check_attribute(A::Artist));
    EXPECT_FALSE(titles.check_attribute(A::Album));

    // Album, position and cover differ, but only title and artist are looked at.
    const Media a = base_media();
    Media b = a;
    b.metadata.album = "Other";
    b.playback.position = 99999;
    b.set_cover_image(cover(2));
    // Equal, because album, position and cover image are all outside the title-and-artist
    // selection.
    EXPECT_TRUE(titles.equals(a, b));
}

TEST(MediaComparator, IgnoresTypeCreationSourceAndFirstFrame) {
    const Media a = base_media();
    Media b = a;
    b.type = MediaType::Podcast;
    b.created_at += 5000;
    b.source =
        std::make_shared<const media::MediaSource>(media::MediaPlayer(MediaInterface::WebDomain, "other"));
    b.animated_cover_first_frame_url = "https://a/frame.png";
    b.cover_url_guessed = true;
    // None of these fields is a compared attribute, so even the compare-everything comparator sees
    // the two as equal.
    EXPECT_TRUE(MediaComparator(MediaComparator::Predicate()).equals(a, b));
}

TEST(MediaComparator, PositionToleranceIsInclusive) {
    const MediaComparator positions([](A x) { return x == A::Position; });
    EXPECT_EQ(positions.position_tolerance(), 1000);
    const Media a = base_media(); // paused at 10000
    // Position 10000 plus or minus 1000 is still equal; one more millisecond either way differs.
    for (const auto& [position, equal] :
         {std::pair{11000, true}, {9000, true}, {11001, false}, {8999, false}}) {
        Media b = a;
        b.playback.position = position;
        EXPECT_EQ(positions.equals(a, b), equal) << position;
    }
}

TEST(MediaComparator, CoverImagesCompareByContentWithoutLoading) {
    const MediaComparator covers([](A x) { return x == A::CoverImage; });
    Media a = base_media();
    Media b = a;
    EXPECT_TRUE(covers.equals(a, b)); // both without

    a.set_cover_image(cover(1));
    EXPECT_FALSE(covers.equals(a, b));
    EXPECT_FALSE(covers.equals(b, a));

    // A different holder with the same byte and type: cover images compare by content, not by
    // pointer.
    b.set_cover_image(cover(1)); // another holder, identical bytes and type
    EXPECT_TRUE(covers.equals(a, b));
    b.set_cover_image(cover(2));
    EXPECT_FALSE(covers.equals(a, b));
}

TEST(MediaComparator, CoverUrlsCompareUrlAlbumAndFormat) {
    const MediaComparator urls([](A x) { return x == A::CoverUrl; });
    Media a = base_media();
    a.cover_url = MediaCoverUrl("https://a/x.png", "Album");
    // Only the first entry matches a; dropping the album, changing the URL, or changing the format
    // each make the cover URLs differ.
    for (const auto& [other, equal] :
         {std::pair{MediaCoverUrl("https://a/x.png", "Album"), true},
          {MediaCoverUrl("https://a/x.png"), false},
          {MediaCoverUrl("https://a/y.png", "Album"), false},
          {MediaCoverUrl("https://a/x.png", "Album", MediaCoverFormat::Gif), false}}) {
        Media b = a;
        b.cover_url = other;
        EXPECT_EQ(urls.equals(a, b), equal) << other.url;
    }
}

TEST(MediaComparisons, ObserverMetadataAndPlayback) {
    const MediaMetadata m("T", "A", "Al", "AA");
    MediaMetadata other_extras = m;
    other_extras.additional_artists = {"X"};
    other_extras.album_artist = "Z";
    // same_media_metadata ignores additional artists and album artist, but a missing album makes
    // the metadata differ.
    EXPECT_TRUE(media::same_media_metadata(m, other_extras));
    MediaMetadata other_album = m;
    other_album.album.reset();
    EXPECT_FALSE(media::same_media_metadata(m, other_album));

    MediaPlayback p;
    p.duration = 300000;
    p.position = 10000;
    // Here a difference of exactly 1000 already counts as different: 999 ms apart is equal and
    // 1000 apart is not, unlike the comparator's inclusive tolerance above.
    for (const auto& [position, equal] : {std::pair{10999, true}, {11000, false}, {9001, true}}) {
        MediaPlayback q = p;
        q.position = position;
        EXPECT_EQ(media::same_media_playback(p, q, 1000), equal) << position;
    }
    MediaPlayback playing = p;
    playing.playing = true;
    // A change in playing state and a 1 ms longer duration each make the playback differ.
    EXPECT_FALSE(media::same_media_playback(p, playing, 1000));
    MediaPlayback longer = p;
    longer.duration += 1;
    EXPECT_FALSE(media::same_media_playback(p, longer, 1000));
}

} // namespace
