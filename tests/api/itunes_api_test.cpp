// Imitates the iTunes Search API's song search answer ("text/javascript").
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/music/itunes_api.h"
#include "support/api/music_services.h"
#include "support/failure.h"
#include "support/http_answers.h"
#include "support/http_server.h"

namespace {

using api::music::AlbumCover;
using api::music::ITunesApi;
using api::music::TrackIdentity;
using testing::ElementsAre;
using testing::HasSubstr;

class ITunesApiTest : public testing::Test {
protected:
    void SetUp() override {
        server.get("/search", test::answer(200, test::api::fixture("itunes/search.json"),
                                           "text/javascript; charset=utf-8"));
    }

    test::HttpServer server;
    ITunesApi client{server.base_url()};
    const TrackIdentity identity{"Harbour Lights", "Mira Sol & The Tides", "Paper Lanterns"};
};

// Two searches run in order: the first with no country set, the second after set_country. Both
// targets list their query parameters alphabetically, so the country sits between attribute and
// entity, and only the second request carries it.
TEST_F(ITunesApiTest, SendsTheSearchTermsAndTheCountryOnlyWhenOneIsSet) {
    client.set_user_agent("Corvala/2.3.2 (test)");
    (void)client.search(identity);
    client.set_country("de");
    (void)client.search(TrackIdentity("Harbour Lights"));

    const auto requests = server.requests();
    // ASSERT rather than EXPECT stops the test before requests[1] is indexed when fewer than two
    // requests were recorded.
    ASSERT_EQ(requests.size(), 2U);
    // The term is "artist - title" with the album left out, spaces encoded as %20 and "&" as %26.
    // This 37-character term gets limit=25, while the 14-character title alone below gets
    // limit=36, so the limit rises as the query shortens.
    EXPECT_EQ(requests[0].target,
              "/search?attribute=mixTerm&entity=song&explicit=Yes&lang=en_us&limit=25"
              "&media=music&term=Mira%20Sol%20%26%20The%20Tides%20-%20Harbour%20Lights&version=2");
    // The Accept header names the same type the client insists on getting back.
    EXPECT_EQ(requests[0].header("Accept"), "text/javascript");
    EXPECT_EQ(requests[0].header("User-Agent"), "Corvala/2.3.2 (test)");
    EXPECT_EQ(requests[1].target, "/search?attribute=mixTerm&country=de&entity=song&explicit=Yes&lang=en_us"
                                  "&limit=36&media=music&term=Harbour%20Lights&version=2");
}

// The fixture holds a collection and a music video besides the songs, and only song entries become
// tracks.
TEST_F(ITunesApiTest, ReadsSongsOnlyAndChoosesTheBestMatch) {
    const auto result = client.search(identity);
    const auto& tracks = result->tracks();
    ASSERT_EQ(tracks.size(), 2U) << "the collection and the music video are skipped";
    const auto& best = result->best_match();
    // Comparing addresses checks that best_match returns a reference into tracks and not a
    // separate object.
    EXPECT_EQ(&best, &tracks[0]);
    // The service's joined artist text is split into single names. Only "Guest Horns" is
    // additional, because the other two names are in the query's artist text.
    EXPECT_THAT(best.artists, ElementsAre("Mira Sol", "The Tides", "Guest Horns"));
    EXPECT_EQ(best.album, "Paper Lanterns");
    const auto& data = best.amend_data;
    EXPECT_THAT(data.additional_artists, ElementsAre("Guest Horns"));
    EXPECT_EQ(data.url, "https://music.apple.com/album/paper-lanterns/1600000000?i=1600000004&uo=4");
    EXPECT_EQ(data.duration, 214000);
    EXPECT_EQ(data.album_covers,
              api::music::AlbumCoverSizes({AlbumCover("https://img.example/lanterns/30x30bb.jpg", 30),
                                           AlbumCover("https://img.example/lanterns/60x60bb.jpg", 60),
                                           AlbumCover("https://img.example/lanterns/100x100bb.jpg", 100)}));
    // No cover reaches 120, so get falls back to the largest one, 100.
    EXPECT_EQ(data.album_covers.get(120).size, 100U);
    EXPECT_TRUE(data.animated_album_covers.empty());
    // The second song has no trackTimeMillis, so its duration stays empty instead of becoming 0.
    EXPECT_EQ(tracks[1].amend_data.duration, std::nullopt) << "no trackTimeMillis";

    // The fixture link carries a "/us/" region segment. The first search, with no country set,
    // dropped it, but with "DE" set it stays because it is not that country's region.
    client.set_country("DE");
    EXPECT_EQ(client.search(identity)->best_match().amend_data.url,
              "https://music.apple.com/us/album/paper-lanterns/1600000000?i=1600000004&uo=4")
        << "only the country's own region is removed";
}

// The answers join a track's artists with ", " and " & " in one text.
TEST_F(ITunesApiTest, JoinedArtistNamesAreSeparateArtists) {
    // player_artist is the query's artist text, artist_name is the service's joined text, and
    // additional lists the names expected to remain after the query's own are removed.
    struct Case {
        std::string player_artist;
        std::string artist_name;
        std::vector<std::string> additional;
    };
    // In the last case the query names only "Sun", while "Sun & Moon, Stars" splits into Sun, Moon
    // and Stars, leaving Moon and Stars. In the second case both texts split into the same two
    // names, so nothing is left.
    const std::vector<Case> cases = {
        {"Tam", "Tam & Ed Harlow", {"Ed Harlow"}},
        {"Ed Harlow, Rudiments", "Ed Harlow & Rudiments", {}},
        {"Sun & Moon", "Sun & Moon", {}},
        {"Sun", "Sun & Moon, Stars", {"Moon", "Stars"}},
    };
    for (const auto& c : cases) {
        const nlohmann::json answer = {
            {"resultCount", 1},
            {"results",
             {{{"wrapperType", "track"},
               {"kind", "song"},
               {"artistName", c.artist_name},
               {"trackName", "Bloodlines"},
               {"collectionName", "Bloodlines"},
               {"artworkUrl30", "https://img.example/30x30bb.jpg"},
               {"artworkUrl60", "https://img.example/60x60bb.jpg"},
               {"artworkUrl100", "https://img.example/100x100bb.jpg"},
               {"trackViewUrl", "https://music.apple.com/us/album/bloodlines/1?i=2"}}}}};
        // read_answer is static and reads the JSON directly, so these cases need no server.
        const auto result = ITunesApi::read_answer(answer, TrackIdentity("Bloodlines", c.player_artist), {});
        EXPECT_EQ(result->best_match().amend_data.additional_artists, c.additional) << c.artist_name;
    }
}

// Case one has no results and gets the no-match error, which spells out the identity. Case two
// lacks artworkUrl100 and fails with a JSON type error. Case three's artist text " , " splits into
// nothing but blanks, so validation reports empty fields.
TEST_F(ITunesApiTest, AnswersWithoutAUsableSongFailTheSearch) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"resultCount":0,"results":[]})", "None of the tracks suitably match the media: Harbour Lights "
                                              "by Mira Sol & The Tides on Paper Lanterns"},
        {R"({"resultCount":1,"results":[{"wrapperType":"track","kind":"song","trackName":"Harbour Lights",
            "artistName":"Mira Sol","collectionName":"Paper Lanterns","artworkUrl30":"https://img.example/30.jpg",
            "artworkUrl60":"https://img.example/60.jpg","trackViewUrl":"https://music.apple.com/us/song/1"}]})",
         "type_error"},
        {R"({"resultCount":1,"results":[{"wrapperType":"track","kind":"song","trackName":"Harbour Lights",
            "artistName":" , ","collectionName":"Paper Lanterns","artworkUrl30":"https://img.example/30.jpg",
            "artworkUrl60":"https://img.example/60.jpg","artworkUrl100":"https://img.example/100.jpg",
            "trackViewUrl":"https://music.apple.com/us/song/1"}]})",
         "The track has empty fields"},
    };
    for (const auto& [answer, expected] : cases) {
        // The route is registered again for each case, and the searches show that the newest
        // answer is the one served.
        server.get("/search", test::answer(200, answer, "text/javascript; charset=utf-8"));
        EXPECT_THAT(test::failure_of([&] { (void)client.search(identity); }), HasSubstr(expected)) << answer;
    }
    // The earlier answers passed with "; charset=utf-8" appended, so parameters after the media
    // type are tolerated. The exact message shows the bare type is what gets compared and
    // reported.
    server.get("/search", test::answer(200, R"({"results":[]})", "application/json"));
    EXPECT_EQ(test::failure_of([&] { (void)client.search(identity); }),
              "Unexpected content type: Got application/json, expected text/javascript");
}

} // namespace
