/*
 * Runs each transformer as the pipeline does, through Hook::execute, on media built by the
 * modifier fixture for a given player bundle. Each case then checks artist, album or media type,
 * and how often the transformer's log line appeared. The shared check helper walks a table of
 * TransformCase rows. The rows also pin which players a hook acts on: media from another catalogue
 * player stays untouched, while a desktop player without a catalogue entry is handled like the
 * hook's own player.
 */
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "definitions/filters/modifier_fixture.h"
#include "definitions/transformers/apple_music_anonymize_stations.h"
#include "definitions/transformers/apple_music_split_album_artist.h"
#include "definitions/transformers/spotify_identify_podcasts.h"
#include "support/log_capture.h"

namespace {

using namespace test::modifiers;
using namespace definitions::transformers;

// One table row: the bundle picks the player the media comes from, and the track gives the input
// metadata.
struct TransformCase {
    const char* name;
    std::string bundle;
    Track track;
    // What the media holds afterwards; the transformer logs `line` exactly when it changed it.
    std::optional<std::string> artist;
    std::optional<std::string> album;
    bool changed;
};

// Each transformer called as the pipeline calls it, through Hook::execute, so that the pipeline's
// rule of which players a hook applies to takes part.
class TransformerTest : public ::testing::Test {
protected:
    // Builds fresh media for every row, so rows cannot affect each other through shared metadata.
    void check(::pipeline::Transformer& transformer, const std::vector<TransformCase>& cases,
               const std::string& line) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            // A new capture per row, so the count below sees only this row's log lines.
            test::LogCapture log;
            auto element = make_element(make_media(c.bundle, c.track), *players);
            // execute is expected to return true in every row, including rows it leaves unchanged
            // or whose player the hook does not apply to.
            EXPECT_TRUE(transformer.execute(*element));
            EXPECT_EQ(element->media()->metadata.artist, c.artist);
            EXPECT_EQ(element->media()->metadata.album, c.album);
            EXPECT_EQ(log.count(line), c.changed ? 1 : 0);
        }
    }

    // Created once per test and shared by every row's element.
    std::shared_ptr<PlayerManager> players = make_players();
};

// An item counts as a podcast only when it has an album and no artist and comes from Spotify or an
// unknown desktop player; the log line must appear exactly then.
TEST_F(TransformerTest, SpotifyItemsWithAlbumButNoArtistArePodcastEpisodes) {
    SpotifyIdentifyPodcasts transformer;
    struct Case {
        const char* name;
        std::string bundle;
        Track track;
        bool podcast;
    };
    const std::vector<Case> cases{
        {"show without artist", spotify_bundle, {"Episode 12", std::nullopt, "The Show"}, true},
        {"with artist", spotify_bundle, {"Song", "Artist", "The Show"}, false},
        {"without album", spotify_bundle, {"Song"}, false},
        {"another catalogue player", deezer_bundle, {"Episode 12", std::nullopt, "The Show"}, false},
        {"desktop player without catalogue entry",
         unknown_bundle,
         {"Episode 12", std::nullopt, "The Show"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture log;
        auto element = make_element(make_media(c.bundle, c.track), *players);
        // Unlike check, this ignores execute's return value and looks only at the media type and
        // the log.
        transformer.execute(*element);
        EXPECT_EQ(element->media()->type, c.podcast ? MediaType::Podcast : MediaType::Music);
        EXPECT_EQ(log.count("SpotifyIdentifyPodcasts: Identified podcast: Episode 12 on The Show via "),
                  c.podcast ? 1 : 0);
    }
}

// In the texts below "—" is U+2014 EM DASH, "–" U+2013 EN DASH and "’" U+2019.

TEST_F(TransformerTest, AnonymizeStationsCutsTheStationNameOffTheAlbumElseTheArtist) {
    // The album is tried first and the artist only when there is no album. Only em dashes count,
    // not hyphen-minus. An unclosed Russian bracket is no station. The artist needs two em dashes
    // before the name, and it is left alone when an album is present, even one that does not
    // match.
    AppleMusicAnonymizeStations transformer;
    const std::string apple = apple_music_bundle;
    // clang-format off
    check(transformer, {
        {"album station", apple, {"Song", "Artist", "Chill — Anna’s Station"}, "Artist", "Chill", true},
        {"letters fold", apple, {"Song", "Artist", "Chill — ANNA’S STATION"}, "Artist", "Chill", true},
        {"German", apple, {"Song", "Artist", "Hits—Annas Sender"}, "Artist", "Hits", true},
        {"Spanish", apple, {"Song", "Artist", "Mix — Estación de Ana"}, "Artist", "Mix", true},
        {"Russian", apple, {"Song", "Artist", "Mix — Моя станция (Аня)"}, "Artist", "Mix", true},
        {"Japanese", apple, {"Song", "Artist", "Mix — アンナさんのステーション"}, "Artist", "Mix", true},
        {"hyphen-minus", apple, {"Song", "Artist", "Chill - Anna’s Station"}, "Artist",
         "Chill - Anna’s Station", false},
        {"bracket left open", apple, {"Song", "Artist", "Mix — Моя станция (Аня"}, "Artist",
         "Mix — Моя станция (Аня", false},
        {"artist station without album", apple, {"Song", "Artist — Album — Estación de Ana"},
         "Artist — Album", std::nullopt, true},
        {"artist without a second dash", apple, {"Song", "Artist — Estación de Ana"},
         "Artist — Estación de Ana", std::nullopt, false},
        {"artist left alone beside an album", apple, {"Song", "Artist — Album — Estación de Ana", "Album"},
         "Artist — Album — Estación de Ana", "Album", false},
        {"desktop player without catalogue entry", unknown_bundle, {"Song", "Artist", "Chill — Anna’s Station"},
         "Artist", "Chill", true},
        {"another catalogue player", spotify_bundle, {"Song", "Artist", "Chill — Anna’s Station"}, "Artist",
         "Chill — Anna’s Station", false},
    }, "AppleMusicAnonymizeStations: Removed personal data from station name");
    // clang-format on
}

TEST_F(TransformerTest, SplitAlbumArtistSplitsAtTheFirstEmDash) {
    // The split happens only at the first em dash and only when there is no album. Any white space
    // around the dash, tabs and line breaks included, is dropped, and an empty side stays an empty
    // string. An en dash does not split.
    AppleMusicSplitAlbumArtist transformer;
    const std::string apple = apple_music_bundle;
    // clang-format off
    check(transformer, {
        {"spaced", apple, {"Song", "Artist — Album"}, "Artist", "Album", true},
        {"unspaced", apple, {"Song", "Artist—Album"}, "Artist", "Album", true},
        {"other white space", apple, {"Song", "Artist \t—\n\r Album"}, "Artist", "Album", true},
        {"first dash only", apple, {"Song", "A — B — C"}, "A", "B — C", true},
        {"nothing before", apple, {"Song", "— Album"}, "", "Album", true},
        {"nothing after", apple, {"Song", "Artist — "}, "Artist", "", true},
        {"en dash", apple, {"Song", "Artist – Album"}, "Artist – Album", std::nullopt, false},
        {"album present", apple, {"Song", "Artist — Album", "Other"}, "Artist — Album", "Other", false},
        {"no artist", apple, {"Song"}, std::nullopt, std::nullopt, false},
        {"desktop player without catalogue entry", unknown_bundle, {"Song", "Artist — Album"}, "Artist", "Album",
         true},
        {"another catalogue player", spotify_bundle, {"Song", "Artist — Album"}, "Artist — Album", std::nullopt,
         false},
    }, "AppleMusicSplitAlbumArtist: Split artist and album");
    // clang-format on
}

} // namespace
