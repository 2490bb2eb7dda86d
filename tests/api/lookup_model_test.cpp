/*
 * Exercises the lookup model that music services share. A TrackIdentity describes what the player
 * shows, and its search text and result limit are derived from it. TrackResultBuilder turns a
 * service's fields into a TrackResult, sorting artists into query artists and additional ones and
 * flagging guessed albums. SearchResult scores the candidate tracks against the identity and
 * either keeps a best match or throws api::Error. The chosen track's AmendData is then applied to
 * a Media, where AmendOptions, the guessed flag and an https check decide which fields are
 * written.
 */
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "api/error.h"
#include "api/music/amend_data.h"
#include "api/music/search_result.h"
#include "api/music/track_identity.h"
#include "support/failure.h"
#include "support/log_capture.h"

namespace {

using api::music::AlbumCover;
using api::music::AlbumCoverSizes;
using api::music::AmendData;
using api::music::AmendOptions;
using api::music::SearchResult;
using api::music::TrackIdentity;
using api::music::TrackResult;
using api::music::TrackResultBuilder;

// Fills only title, artists and album. The amend data stays default, so each test sets just the
// extras it needs.
TrackResult track(std::string title, std::vector<std::string> artists, std::string album) {
    TrackResult result;
    result.title = std::move(title);
    result.artists = std::move(artists);
    result.album = std::move(album);
    return result;
}

// to_string leaves out " by …" when the artist is absent and " on …" when the album is absent.
TEST(TrackIdentity, TextFormEqualityAndHashTellAbsentFromEmptyAndCase) {
    EXPECT_EQ((TrackIdentity{"Song", "Artist", "Album"}.to_string()), "Song by Artist on Album");
    EXPECT_EQ((TrackIdentity{"Song", std::nullopt, "Album"}.to_string()), "Song on Album");
    EXPECT_EQ((TrackIdentity{"Song"}.to_string()), "Song");

    // The six identities differ only in title case, an empty versus an absent artist, or an absent
    // versus an empty album. The set keeps all six, so no two of them compare equal.
    const std::vector<TrackIdentity> distinct = {
        {"Song", "Artist", "Album"},     {"song", "Artist", "Album"},      {"Song", "", "Album"},
        {"Song", std::nullopt, "Album"}, {"Song", "Artist", std::nullopt}, {"Song", "Artist", ""},
    };
    std::unordered_set<TrackIdentity> set(distinct.begin(), distinct.end());
    EXPECT_EQ(set.size(), distinct.size());
    EXPECT_TRUE(set.contains(TrackIdentity{"Song", "Artist", "Album"}));
    EXPECT_EQ(std::hash<TrackIdentity>{}({"Song", "Artist", "Album"}),
              std::hash<TrackIdentity>{}({"Song", "Artist", "Album"}));
}

// With a limit of 100, the artist gets half (50 bytes), the separator takes 3, and the title gets
// the remaining 47: 50 + 3 + 47 = 100. A title alone is still held to half the limit (70 becomes
// 50). A limit of 0 cuts nothing, and an empty artist is treated like no artist, with no
// separator.
TEST(TrackIdentity, SearchTextKeepsHalfForEachAndNeverSplitsACharacter) {
    const std::string title70(70, 't');
    const std::string artist60(60, 'a');
    EXPECT_EQ((TrackIdentity{title70, artist60}.format_artist_title(100)),
              (std::string(50, 'a') + " - " + std::string(47, 't')));
    EXPECT_EQ((TrackIdentity{title70}.format_artist_title(100)), std::string(50, 't'));
    EXPECT_EQ((TrackIdentity{"Title", ""}.format_artist_title(100)), "Title");
    EXPECT_EQ((TrackIdentity{"Title", "Artist"}.format_artist_title(0)), "Artist - Title");
    EXPECT_EQ((TrackIdentity{"Title", ""}.format_artist_title(0)), "Title");

    // "é" is two bytes, "😀" four: a cut at a byte limit inside one drops the whole character.
    const std::string e_title = "ab\xc3\xa9";                            // 4 bytes
    // Half of 6 is 3 bytes. "ab" fills 2, and the two-byte character would end at byte 4, so it is
    // dropped whole.
    EXPECT_EQ((TrackIdentity{e_title}.format_artist_title(6)), "ab");    // title part: 3 bytes
    const std::string emoji_artist = "\xf0\x9f\x98\x80\xf0\x9f\x98\x80"; // 8 bytes
    // The artist half is 6 bytes. The first four-byte character fits, the second would end at byte
    // 8, so only one is kept. "x" then fits in what remains.
    EXPECT_EQ((TrackIdentity{"x", emoji_artist}.format_artist_title(12)), "\xf0\x9f\x98\x80 - x");
    // The separator pushes the end of the title out of the limit: cut there, between characters.
    EXPECT_EQ((TrackIdentity{"\xc3\xa9\xc3\xa9", "abcd"}.format_artist_title(8)), "abcd - ");
}

// determine_result_limit(min, max) gives short queries the maximum and long ones the minimum. n
// counts title plus artist characters without the separator (13 = 7 + 6). The limit is max −
// h·(max − min), so h = 0.5 gives 25 − 7.5 = 17.5, truncated to 17.
TEST(TrackIdentity, ResultLimitFallsFromShortToLongWithTheQueryLength) {
    struct Case {
        std::string title;
        std::optional<std::string> artist;
        std::size_t expected;
    };
    const std::vector<Case> cases = {
        {"", std::nullopt, 25},    // h = 0
        {"a", std::nullopt, 25},   // n = 1: h = 0
        {"1234567", "123456", 17}, // n = 13: h = 0.5, 17.5 truncated
        {std::string(25, 'x'), std::nullopt, 10},
        {std::string(20, 'x'), "12345678", 10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ((TrackIdentity{c.title, c.artist}.determine_result_limit(10, 25)), c.expected) << c.title;
    }
    EXPECT_EQ((TrackIdentity{"1234567", "123456"}.determine_result_limit(0, 25)), 12U); // 0 + 0.5 * 25
}

// get(target) returns the smallest cover at or above the target, otherwise the largest. A target
// of 110 gives 120, and 2000 or the uint64 maximum also give 120. Equal sizes keep the first. A
// sized cover beats any unsized one even when smaller than the target, and among unsized covers
// the first wins.
TEST(AlbumCoverSizes, PicksTheSmallestAtOrAboveTheTargetElseTheLargest) {
    const AlbumCoverSizes covers = {{"30", 30}, {"60", 60}, {"100", 100}, {"120", 120}};
    EXPECT_EQ(covers.get(100).url, "100");
    EXPECT_EQ(covers.get(110).url, "120");
    EXPECT_EQ(covers.get(1).url, "30");
    EXPECT_EQ(covers.get(2000).url, "120");
    EXPECT_EQ(covers.get(std::numeric_limits<std::uint64_t>::max()).url, "120");
    EXPECT_EQ((AlbumCoverSizes{{"first", 60}, {"second", 60}}.get(100).url), "first");
    EXPECT_EQ((AlbumCoverSizes{{"unsized-a"}, {"unsized-b"}}.get(80).url), "unsized-a");
    EXPECT_EQ((AlbumCoverSizes{{"unsized"}, {"sized", 40}}.get(80).url), "sized");

    // An empty set has nothing to fall back on, so get throws api::Error instead of returning a
    // cover.
    EXPECT_EQ(test::failure_of<api::Error>([] { (void)AlbumCoverSizes{}.get(100); }),
              "No album cover images");
    // Size 0 is refused in the constructor with std::invalid_argument, which is a different type
    // from the api::Error that get throws. Unsized covers use the one-argument form.
    try {
        AlbumCover("url", 0);
        FAIL() << "a cover of size 0 was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "The album cover size must be greater than zero");
    }
}

// The query's artist text "Main feat. Guest" is compared case-insensitively, so "main" counts as a
// query artist while "Other" is additional. The album, by contrast, is compared byte for byte, so
// "album" counts as guessed. With the second argument true, set_album leaves guessed false even
// for an album unlike the query's.
TEST(TrackResultBuilder, SortsArtistsAndAlbumAgainstTheQuery) {
    TrackResultBuilder builder(TrackIdentity{"Song", "Main feat. Guest", "Album"});
    builder.add_artist("main");
    builder.add_artist("Other");
    builder.set_album("Album", false);
    EXPECT_FALSE(builder.amend_data.guessed);
    builder.set_album("album", false);
    EXPECT_TRUE(builder.amend_data.guessed) << "the album comparison is byte for byte";
    builder.set_album("Different", true);
    EXPECT_FALSE(builder.amend_data.guessed);

    // build refuses a track without a title, and the title is set directly on builder.track
    // because no setter here fills it.
    EXPECT_EQ(test::failure_of<api::Error>([&] { (void)builder.build(); }), "Track result has no title");
    builder.track.title = "Song";
    builder.track.album = "Different";
    const auto built = builder.build();
    EXPECT_EQ(built.artists, (std::vector<std::string>{"main", "Other"}));
    EXPECT_EQ(built.amend_data.additional_artists, (std::vector<std::string>{"Other"}));
    EXPECT_EQ(built.amend_data.album, "Different");
    EXPECT_NO_THROW(api::music::validate_track(built));

    // With no query artist there is nothing to compare against, so every added artist is
    // additional.
    TrackResultBuilder without_artist(TrackIdentity{"Song"});
    without_artist.add_artist("Anyone");
    EXPECT_EQ(without_artist.amend_data.additional_artists, (std::vector<std::string>{"Anyone"}));

    // An empty title, an empty artist list or an empty album each fail validate_track with the
    // same message.
    for (const auto& incomplete : {track("", {"A"}, "B"), track("T", {}, "B"), track("T", {"A"}, "")}) {
        EXPECT_EQ(test::failure_of<api::Error>([&] { api::music::validate_track(incomplete); }),
                  "The track has empty fields");
    }
}

// An artist the player already shows, spelled the service's way, is no additional artist.
TEST(TrackResultBuilder, AnArtistSpelledOtherwiseIsNoAdditionalArtist) {
    // additional says whether service_artist should survive as an additional artist given the
    // query's artist text.
    struct Case {
        std::string query_artist;
        std::string service_artist;
        bool additional;
    };
    // Names are compared after folding accents, Unicode form, letter case and full-width letters,
    // and after dropping leading articles, spaces and punctuation. Each name in a joined query
    // text ("Mira Sol & …") is compared separately. Containing the query's name is not enough
    // ("Drake" against "Nick Drake"), and a different script counts as additional here.
    const std::vector<Case> cases = {
        {"Renee Vald", "Renée Vald", false},
        {"Rene\u0301e Vald", "Renée Vald", false}, // decomposed "é"
        {"Renée Vald", "Rene\u0301e Vald", false},
        {"ÅSA LINDÉN", "Åsa Lindén", false},
        {"Mira Sol & Åsa Lindén", "ASA LINDEN", false},
        {"ＭＩＲＡ ＳＯＬ", "Mira Sol", false}, // full-width letters
        {"星野葵", "星野葵", false},
        {"Aoi Hoshino", "星野葵", true},
        {"Mira Sol", "Mira Sól & Co", true},
        {"Lanterns", "The Lanterns", false}, // the article a player leaves out
        {"Mira Sol & Lobos", "Los Lobos", false},
        {"Drake", "Nick Drake", true},
        {"嵐", "嵐山", true},
        {"AC/DC", "AC-DC", false}, // spaces and punctuation inside a name aside
        {"Mira Sol & blink 182", "Blink-182", false},
        {"星野 葵", "星野葵", false},
        {"Mira Sol", "", false}, // a name that folds to nothing adds nothing
        {"Mira Sol", "\u0301", false},
        {"محمد عبده", "مُحمد عبده", false},
        {"Dawid Podsiadlo", "Dawid Podsiadło", false},
    };
    for (const auto& c : cases) {
        TrackResultBuilder builder(TrackIdentity{"Song", c.query_artist});
        builder.add_artist(c.service_artist);
        EXPECT_EQ(builder.amend_data.additional_artists.size(), c.additional ? 1U : 0U)
            << c.query_artist << " / " << c.service_artist;
    }
}

// Constructing a SearchResult scores every candidate and throws api::Error when none fits. Each
// case names the rule it checks, and expected_album identifies the chosen track.
TEST(SearchResult, BestMatchScoresTitleArtistsAndAlbum) {
    struct Case {
        const char* name;
        TrackIdentity identity;
        std::vector<TrackResult> tracks;
        std::string expected_album; // tells the chosen track
    };
    // This copy differs from the plain track only by an animated cover, which breaks the tie in
    // its favour.
    auto animated = track("Song", {"Artist"}, "Animated");
    animated.amend_data.animated_album_covers.push_back(AlbumCover("https://video"));
    const std::vector<Case> cases = {
        {"title contained ignoring case; other titles skipped",
         {"Song (Remastered 2011)", "Artist"},
         {track("Song (Live)", {"Artist"}, "Live"), track("song", {"Artist"}, "Studio")},
         "Studio"},
        {"equal scores keep the earlier track",
         {"Song", "Artist"},
         {track("Song", {"Artist"}, "First"), track("Song", {"Artist"}, "Second")},
         "First"},
        {"an artist named in the title counts 1",
         {"Song (feat. Guest)", "Main"},
         {track("Song", {"Other"}, "Without"), track("Song", {"Guest"}, "Featured")},
         "Featured"},
        {"without a query artist, artists come from the title only",
         {"Guest - Song"},
         {track("Song", {"Nobody"}, "Plain"), track("Song", {"Guest"}, "Named")},
         "Named"},
        {"the album adds its covered share",
         {"Song", "Artist", "The Album"},
         {track("Song", {"Artist"}, "Other"), track("Song", {"Artist"}, "The Album")},
         "The Album"},
        {"a track by none of the query's artists is passed over, however well it fits",
         {"Song", "Artist", "Song"},
         {track("Song", {"Other"}, "Song"), track("Song", {"Artist"}, "Else")},
         "Else"},
        {"one named artist of several is enough",
         {"Song", "Artist"},
         {track("Song", {"Other", "Artist"}, "Joint")},
         "Joint"},
        {"an animated cover wins a tie",
         {"Song", "Artist"},
         {track("Song", {"Artist"}, "Still"), animated},
         "Animated"},
        {"titles and names in Chinese characters and kana",
         {"夜に駆ける (Live)", "星野葵"},
         {track("夜に駆ける", {"他の人"}, "夜"), track("夜に駆ける", {"星野葵"}, "ライブ")},
         "ライブ"},
        {"a featured artist spelled otherwise in the title",
         {"Song (feat. Zoë Lund)", "Main"},
         {track("Song", {"Other"}, "Song"), track("Song", {"ZOE LUND"}, "Featured")},
         "Featured"},
        {"one of several artists in the query's artist text",
         {"Song", "Mira Sol & The Tides"},
         {track("Song", {"Other"}, "Song"), track("Song", {"the tides"}, "Tides")},
         "Tides"},
        {"an album in decomposed form keeps its share",
         {"Song", "Artist", "Cafe\u0301 Nights"},
         {track("Song", {"Artist"}, "Other"), track("Song", {"Artist"}, "Café Nights")},
         "Café Nights"},
        {"an artist that folds to nothing names nothing",
         {"Song", "Artist", "Nameless"},
         {track("Song", {""}, "Nameless"), track("Song", {"Artist"}, "Named")},
         "Named"},
    };
    for (const auto& c : cases) {
        // Every case in this list is expected to find a match, so the constructor must not throw
        // here.
        const SearchResult result(c.tracks, c.identity);
        EXPECT_EQ(result.best_match().album, c.expected_album) << c.name;
        EXPECT_FALSE(result.empty()) << c.name;
    }

    // An empty list and a track whose title does not contain the query's both give the no-match
    // error, which quotes to_string of the identity.
    const TrackIdentity full{"Song", "Artist", "Album"};
    EXPECT_EQ(test::failure_of<api::Error>([&] { SearchResult({}, full); }),
              "None of the tracks suitably match the media: Song by Artist on Album");
    EXPECT_EQ(
        test::failure_of<api::Error>([&] { SearchResult({track("Other", {"Artist"}, "Album")}, full); }),
        "None of the tracks suitably match the media: Song by Artist on Album");

    // The query title contains "Song", and the album even equals the query's, but the artist is a
    // stranger, so the track is still refused.
    EXPECT_EQ(test::failure_of<api::Error>([&] {
                  SearchResult({track("Song", {"Other"}, "Song")}, {"Song - Remastered", "Artist", "Song"});
              }),
              "None of the tracks suitably match the media: Song - Remastered by Artist on Song")
        << "a song of the same name by someone else";

    // A lone combining mark folds to an empty title, and an empty title contains nothing.
    EXPECT_EQ(
        test::failure_of<api::Error>([&] { SearchResult({track("\u0301", {"Artist"}, "Marks")}, full); }),
        "None of the tracks suitably match the media: Song by Artist on Album")
        << "a title that folds to nothing fits nothing";

    // The single-track constructor does not throw. It reports empty() when the track has no title.
    EXPECT_TRUE(SearchResult(TrackResult{}).empty()) << "a result without a titled track is 'not found'";
}

// Players and services write names differently: in another script, with or without accents, in
// another Unicode form or letter case, with or without an article. Such a name still counts as
// named, or, when no track's artist is named at all, the track counts with the query's whole title.
TEST(SearchResult, ArtistsSpelledOtherwiseStillFindTheSongButAStrangersTitleDoesNot) {
    struct Case {
        const char* name;
        TrackIdentity identity;
        std::vector<TrackResult> tracks;
        std::optional<std::string> expected_album; // none: no track matches
    };
    // Built from escapes so the string really holds "e" followed by a combining acute accent, and
    // not a precomposed character.
    const std::string decomposed_renee = "Rene\u0301e Vald"; // "e" and U+0301
    // When no candidate names a query artist, a track by an artist in another script is still
    // taken on a case-insensitive title equal to the query's whole title ("Yoru (Acoustic)" does
    // not take "Yoru"). A stranger in the query's own script, including one alongside a
    // foreign-script artist on the same track, never fits. A near-miss spelling, or a name merely
    // containing the query's, is also a stranger.
    const std::vector<Case> cases = {
        {"the artist in another script, the same title",
         {"Yoru", "Aoi Hoshino"},
         {track("Yoru", {"星野葵"}, "Hoshizora")},
         "Hoshizora"},
        {"same-titled tracks by unnamed artists are scored as usual: the album decides",
         {"Yoru", "Aoi Hoshino", "Hoshizora"},
         {track("Yoru", {"他の人"}, "Other"), track("Yoru", {"星野葵"}, "Hoshizora")},
         "Hoshizora"},
        {"the same title in other letter case",
         {"Harbour Lights", "Aoi Hoshino"},
         {track("HARBOUR LIGHTS", {"星野葵"}, "Caps")},
         "Caps"},
        {"without accents in the query: named, so a stranger whose album fits is still passed over",
         {"Halo", "Renee Vald", "Halo"},
         {track("Halo", {"Other Singer"}, "Halo"), track("Halo", {"Renée Vald"}, "Vald")},
         "Vald"},
        {"the query in decomposed form",
         {"Halo", decomposed_renee, "Halo"},
         {track("Halo", {"Other Singer"}, "Halo"), track("Halo", {"Renée Vald"}, "Vald")},
         "Vald"},
        {"capitals with accents",
         {"Hoppípolla", "ÅSA LINDÉN", "Hoppípolla"},
         {track("Hoppípolla", {"Other Band"}, "Hoppípolla"), track("Hoppípolla", {"Åsa Lindén"}, "Lindén")},
         "Lindén"},
        {"without the article",
         {"Night Drive", "Lanterns"},
         {track("Night Drive", {"The Lanterns"}, "Drive")},
         "Drive"},
        {"other punctuation, while a stranger's album fits",
         {"Thunder", "AB/CD", "Thunder"},
         {track("Thunder", {"Other Band"}, "Thunder"), track("Thunder", {"AB-CD"}, "Live")},
         "Live"},
        {"a hyphen for a space",
         {"Adam's Song", "blink 182", "Adam's Song"},
         {track("Adam's Song", {"Other Band"}, "Adam's Song"), track("Adam's Song", {"blink-182"}, "Enema")},
         "Enema"},
        {"a family and a given name without the space between them",
         {"夜に駆ける", "星野 葵", "夜に駆ける"},
         {track("夜に駆ける", {"他の人"}, "夜に駆ける"), track("夜に駆ける", {"星野葵"}, "ライブ")},
         "ライブ"},
        {"the band in Hangul, the player in Latin letters",
         {"Palette", "IU"},
         {track("Palette", {"아이유"}, "Palette")},
         "Palette"},
        {"the band in Latin letters, the player in Devanagari",
         {"Kesariya", "अरिजीत सिंह"},
         {track("Kesariya", {"Arijit Singh"}, "Brahmastra")},
         "Brahmastra"},
        {"a stranger in the same script with the very same title",
         {"Nocturne", "Ellis Garnet"},
         {track("Nocturne", {"Dave Brandt"}, "Time In")},
         std::nullopt},
        {"a stranger in the same script whose album fits too",
         {"Nocturne", "Ellis Garnet", "Nocturne (Remastered)"},
         {track("Nocturne", {"Dave Brandt"}, "Time In"), track("Nocturne", {"Lou Dalloway"}, "Nocturne")},
         std::nullopt},
        {"a stranger whose name holds the query's, but not as a word",
         {"Night Drive", "Sol"},
         {track("Night Drive", {"Solange"}, "Drive")},
         std::nullopt},
        {"a stranger whose name differs by one letter",
         {"Halo", "Renée Vald"},
         {track("Halo", {"Renée Valo"}, "Halo")},
         std::nullopt},
        {"a stranger whose name differs by a voicing mark",
         {"Yoru", "ハルカ"},
         {track("Yoru", {"バルカ"}, "Yoru")},
         std::nullopt},
        {"a stranger whose name differs by a vowel sign",
         {"Kesariya", "कुमार"},
         {track("Kesariya", {"कमार"}, "Kesariya")},
         std::nullopt},
        {"one artist in another script and one in the query's: a stranger",
         {"Yoru", "Aoi Hoshino"},
         {track("Yoru", {"星野葵", "Dave Brandt"}, "Hoshizora")},
         std::nullopt},
        {"a stranger in Hangul for a query in Hangul",
         {"밤편지", "아이유"},
         {track("밤편지", {"김민수"}, "Palette")},
         std::nullopt},
        {"title and artist in decomposed form",
         {"Cafe\u0301 del Mar", decomposed_renee},
         {track("Café del Mar", {"Other Singer"}, "Other"), track("Café del Mar", {"Renée Vald"}, "Vald")},
         "Vald"},
        {"Arabic short vowels in the player's name, while a stranger's album fits",
         {"Ana", "مُحمد عبده", "Ana"},
         {track("Ana", {"عبد الحليم"}, "Ana"), track("Ana", {"محمد عبده"}, "Abdu")},
         "Abdu"},
        {"a stretched Arabic name", {"Ana", "مـحـمـد عبده"}, {track("Ana", {"محمد عبده"}, "Abdu")}, "Abdu"},
        {"Hebrew points in the player's name",
         {"Shir", "שְׁלֹמֹה ארצי"},
         {track("Shir", {"שלמה ארצי"}, "Artzi")},
         "Artzi"},
        {"a letter with a stroke written plain",
         {"Nie ma fal", "Dawid Podsiadlo"},
         {track("Nie ma fal", {"Dawid Podsiadło"}, "Małomiasteczkowy")},
         "Małomiasteczkowy"},
        {"ß written as two letters",
         {"Weil ich dich liebe", "Grossstadtgeflüster"},
         {track("Weil ich dich liebe", {"Großstadtgeflüster"}, "Trips")},
         "Trips"},
        {"without the Spanish article",
         {"La Bamba", "Lobos"},
         {track("La Bamba", {"Los Lobos"}, "Bamba")},
         "Bamba"},
        {"without an elided article",
         {"Vanille fraise", "Impératrice"},
         {track("Vanille fraise", {"L’Impératrice"}, "Matahari")},
         "Matahari"},
        {"a longer name is another artist",
         {"Pink Moon", "Drake"},
         {track("Pink Moon", {"Nick Drake"}, "Pink Moon")},
         std::nullopt},
        {"so is a longer name in Chinese characters",
         {"Love so sweet", "嵐"},
         {track("Love so sweet", {"嵐山"}, "Album")},
         std::nullopt},
        {"an article before another name",
         {"La Bamba", "Lobo"},
         {track("La Bamba", {"Los Lobos"}, "Bamba")},
         std::nullopt},
        {"an artist without a name is a stranger",
         {"Nocturne", "Ellis Garnet"},
         {track("Nocturne", {""}, "Time In"), track("Nocturne", {" ", "\u0301"}, "Marks")},
         std::nullopt},
        {"a stranger's shorter title when no track names the artist",
         {"Yoru (Acoustic)", "Aoi Hoshino", "Yoru"},
         {track("Yoru", {"他の人"}, "Yoru")},
         std::nullopt},
    };
    for (const auto& c : cases) {
        // An empty expectation means the exact no-match error for this identity must be thrown.
        if (!c.expected_album) {
            EXPECT_EQ(test::failure_of<api::Error>([&] { SearchResult(c.tracks, c.identity); }),
                      "None of the tracks suitably match the media: " + c.identity.to_string())
                << c.name;
            continue;
        }
        // Catching the error records it as a failure with the case name, so the loop goes on to
        // the remaining cases.
        try {
            EXPECT_EQ(SearchResult(c.tracks, c.identity).best_match().album, c.expected_album) << c.name;
        } catch (const api::Error& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
    }
}

// The service's name for the query's own artist, written otherwise, is not a second artist.
TEST(SearchResult, ATrackTakenWithoutANamedArtistBringsNoAdditionalArtists) {
    // Runs the builder the way a service reader would. The title is copied from the identity so
    // that the track fits.
    const auto built = [](const TrackIdentity& identity, const std::vector<std::string>& artists) {
        TrackResultBuilder builder(identity);
        for (const auto& artist : artists) {
            builder.add_artist(artist);
        }
        builder.track.title = identity.title;
        builder.track.album = "Album";
        return builder.build();
    };
    const TrackIdentity written_apart{"Yoru", "Aoi Hoshino"};
    // The builder alone would mark both foreign-script names as additional. Taken without a named
    // artist, the chosen track keeps them as its artists, but its additional artists come out
    // empty.
    SearchResult result({built(written_apart, {"星野葵", "ヨルシカ"})}, written_apart);
    EXPECT_EQ(result.best_match().artists, (std::vector<std::string>{"星野葵", "ヨルシカ"}));
    EXPECT_TRUE(result.best_match().amend_data.additional_artists.empty());

    // Here the query artist is named in its own spelling, so only the stranger "Guest" stays
    // additional.
    SearchResult with_guest({built(written_apart, {"Aoi Hoshino", "Guest"})}, written_apart);
    EXPECT_EQ(with_guest.best_match().amend_data.additional_artists, (std::vector<std::string>{"Guest"}));

    // The builder already treats the article-prefixed spelling as the query's artist. That
    // spelling is kept in artists, and nothing is added.
    for (const auto& [player, service] :
         {std::pair{"Lanterns", "The Lanterns"}, std::pair{"Lobos", "Los Lobos"}}) {
        const TrackIdentity without_article{"Song", player};
        SearchResult found({built(without_article, {service})}, without_article);
        EXPECT_EQ(found.best_match().artists, (std::vector<std::string>{service}));
        EXPECT_TRUE(found.best_match().amend_data.additional_artists.empty()) << service;
    }

    // Without a query artist the track is accepted on its title, and its artist is not cleared
    // from the additional ones.
    const TrackIdentity without_artist{"Yoru"};
    SearchResult anyone({built(without_artist, {"星野葵"})}, without_artist);
    EXPECT_EQ(anyone.best_match().amend_data.additional_artists, (std::vector<std::string>{"星野葵"}))
        << "with no artist to compare, every artist is an additional one";
}

// Builds a player Media titled "Song" by "Artist", with the given album and a playback duration
// defaulting to 0.
Media media_with(std::optional<std::string> album, std::int64_t duration = 0) {
    const media::MediaSource source(media::MediaPlayer(MediaInterface::MacMediaRemote, "org.example.player"));
    Media media(source, MediaMetadata("Song", "Artist", std::move(album)), true, duration);
    return media;
}

// A confirmed or guessed music result that fills every field apply can write. Its two covers, 60
// and 600, let the tests see which one is picked.
AmendData music_result(bool guessed) {
    AmendData data;
    data.guessed = guessed;
    data.album = "Found Album";
    data.additional_artists = {"Guest"};
    data.album_covers = {{"https://img/60", 60}, {"https://img/600", 600}};
    data.animated_album_covers = {{"https://video/master.m3u8"}};
    data.animated_first_frames = {{"https://img/frame", 100}};
    data.animated_format = MediaCoverFormat::M3u8;
    data.url = "https://service/track/1";
    data.duration = 215000;
    return data;
}

// Covers are written only when the media's album is the result's, or the media has none and the
// result is confirmed or guessing is allowed. Another album on the media is kept, and its covers
// are not replaced. cover_url_guessed is set only when a guessed album was written.
TEST(AmendData, MusicResultsWriteCoversOnlyForConfirmedOrAllowedAlbums) {
    struct Case {
        const char* name;
        std::optional<std::string> media_album;
        bool guessed;
        AmendOptions options;
        std::optional<std::string> album;
        bool covers;
        bool proxy;
    };
    const AmendOptions all;
    AmendOptions no_guess;
    no_guess.guess_album = false;
    const std::vector<Case> cases = {
        {"same album on the media", "Found Album", false, all, "Found Album", true, false},
        {"other album on the media", "Mine", true, all, "Mine", false, false},
        {"no album, guessed, guessing allowed", std::nullopt, true, all, "Found Album", true, true},
        {"no album, guessed, guessing off", std::nullopt, true, no_guess, std::nullopt, false, false},
        {"no album, confirmed, guessing off", std::nullopt, false, no_guess, "Found Album", true, false},
    };
    for (const auto& c : cases) {
        auto media = media_with(c.media_album);
        music_result(c.guessed).apply(media, c.options);
        EXPECT_EQ(media.metadata.album, c.album) << c.name;
        EXPECT_EQ(media.cover_url.has_value(), c.covers) << c.name;
        EXPECT_EQ(media.animated_cover_url.has_value(), c.covers) << c.name;
        EXPECT_EQ(media.cover_url_guessed, c.proxy) << c.name;
        if (c.covers) {
            // Of the two covers the 600 one is chosen, and both the still and the animated URL
            // carry the album they belong to.
            EXPECT_EQ(*media.cover_url, MediaCoverUrl("https://img/600", c.album)) << c.name;
            EXPECT_EQ(*media.animated_cover_url,
                      MediaCoverUrl("https://video/master.m3u8", c.album, MediaCoverFormat::M3u8))
                << c.name;
            EXPECT_EQ(media.animated_cover_first_frame_url, "https://img/frame") << c.name;
        }
        // Whatever the album: artists, link and duration.
        EXPECT_EQ(media.metadata.additional_artists, (std::vector<std::string>{"Guest"})) << c.name;
        EXPECT_EQ(media.url, "https://service/track/1") << c.name;
        EXPECT_EQ(media.playback.duration, 215000) << c.name;
    }
}

// get_album_covers only affects the still cover, so the animated one stays, and turning off
// additional artists leaves the media's list empty. get_animated_album_covers drops the animated
// cover together with its first frame.
TEST(AmendData, OptionsSwitchOffTheirFields) {
    AmendOptions options;
    options.get_album_covers = false;
    options.get_additional_artists = false;
    auto media = media_with("Found Album");
    music_result(false).apply(media, options);
    EXPECT_FALSE(media.cover_url);
    EXPECT_TRUE(media.animated_cover_url);
    EXPECT_TRUE(media.metadata.additional_artists.empty());

    options = AmendOptions{};
    options.get_animated_album_covers = false;
    media = media_with("Found Album");
    music_result(false).apply(media, options);
    EXPECT_TRUE(media.cover_url);
    EXPECT_FALSE(media.animated_cover_url);
    EXPECT_FALSE(media.animated_cover_first_frame_url);

    AmendData unknown_format = music_result(false);
    // A format value outside the enum's named ones comes out as Unspecified and does not block the
    // animated cover.
    unknown_format.animated_format = static_cast<MediaCoverFormat>(7);
    media = media_with("Found Album");
    unknown_format.apply(media, AmendOptions{});
    EXPECT_EQ(media.animated_cover_url->format, MediaCoverFormat::Unspecified);
}

// A podcast result with a show name clears the artist and additional artists and puts the show in
// the album. Its cover is tagged with the show name, and with no track link the media gets the
// podcast link.
TEST(AmendData, PodcastResultsReplaceArtistWithTheShow) {
    AmendData podcast;
    podcast.type = MediaType::Podcast;
    podcast.guessed = false;
    podcast.album = "The Show";
    podcast.album_covers = {{"https://img/show", 250}};
    podcast.podcast_url = "https://service/show";

    auto media = media_with("Ignored");
    media.metadata.additional_artists = {"Someone"};
    podcast.apply(media, AmendOptions{});
    EXPECT_EQ(media.type, MediaType::Podcast);
    EXPECT_FALSE(media.metadata.artist);
    EXPECT_TRUE(media.metadata.additional_artists.empty());
    EXPECT_EQ(media.metadata.album, "The Show");
    EXPECT_EQ(media.cover_url, MediaCoverUrl("https://img/show", "The Show"));
    EXPECT_EQ(media.url, "https://service/show");

    podcast.url = "https://service/episode";
    media = media_with(std::nullopt);
    podcast.apply(media, AmendOptions{});
    EXPECT_EQ(media.url, "https://service/episode") << "the track link wins over the podcast link";

    // Without a show name the media keeps its artist and album, and the show cover is not written.
    // The type, link and duration are still applied.
    AmendData no_show;
    no_show.type = MediaType::Podcast;
    no_show.url = "https://service/episode";
    no_show.duration = 1000;
    no_show.album_covers = {{"https://img/show", 250}};
    media = media_with("Album");
    no_show.apply(media, AmendOptions{});
    EXPECT_EQ(media.type, MediaType::Podcast);
    EXPECT_EQ(media.metadata.artist, "Artist");
    EXPECT_EQ(media.metadata.album, "Album");
    EXPECT_FALSE(media.cover_url);
    EXPECT_EQ(media.url, "https://service/episode");
    EXPECT_EQ(media.playback.duration, 1000);
}

// Only a media duration of 0 is filled, and only from a positive result. Here -5 and an empty
// result both leave 0.
TEST(AmendData, DurationFillsOnlyAMissingOne) {
    struct Case {
        std::int64_t media_duration;
        std::optional<std::int64_t> result;
        std::int64_t expected;
    };
    for (const auto& c :
         std::vector<Case>{{180000, 215000, 180000}, {0, 215000, 215000}, {0, -5, 0}, {0, {}, 0}}) {
        AmendData data;
        data.duration = c.result;
        auto media = media_with(std::nullopt, c.media_duration);
        data.apply(media, AmendOptions{});
        EXPECT_EQ(media.playback.duration, c.expected) << c.media_duration;
    }
}

// The still cover, the first frame and the link are each dropped, with a warning naming the value,
// when they are not https. A dropped link leaves the player's own link in place, while the https
// animated cover is still written.
TEST(AmendData, LinksThatAreNotHttpsAreDroppedWithAWarning) {
    AmendData data = music_result(false);
    data.album_covers = {{"http://img/600", 600}};
    data.animated_first_frames = {{"file:///etc/passwd", 100}};
    data.url = "javascript:alert(1)";
    test::LogCapture log;
    auto media = media_with("Found Album");
    media.url = "https://player/own-link";
    data.apply(media, AmendOptions{});

    EXPECT_FALSE(media.cover_url);
    EXPECT_EQ(media.animated_cover_url,
              MediaCoverUrl("https://video/master.m3u8", "Found Album", MediaCoverFormat::M3u8));
    EXPECT_FALSE(media.animated_cover_first_frame_url);
    EXPECT_EQ(media.url, "https://player/own-link");
    EXPECT_TRUE(log.contains("WARNING Music API: Dropped a cover that is not an https URL: http://img/600"));
    EXPECT_TRUE(log.contains("Dropped a first frame that is not an https URL: file:///etc/passwd"));
    EXPECT_TRUE(log.contains("Dropped a link that is not an https URL: javascript:alert(1)"));

    // The first frame is https but goes with the dropped animated cover, and the https still cover
    // is unaffected.
    AmendData animated_http = music_result(false);
    animated_http.animated_album_covers = {{"http://video/master.m3u8"}};
    media = media_with("Found Album");
    animated_http.apply(media, AmendOptions{});
    EXPECT_FALSE(media.animated_cover_url);
    EXPECT_FALSE(media.animated_cover_first_frame_url) << "no first frame without its animated cover";
    EXPECT_TRUE(media.cover_url);
}

} // namespace
