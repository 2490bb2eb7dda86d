// Imitates Deezer's public track and podcast search answers ("application/json").
#include <chrono>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/error.h"
#include "api/music/deezer_api.h"
#include "api/music/memoized_api.h"
#include "support/api/music_services.h"
#include "support/failure.h"
#include "support/http_answers.h"
#include "support/http_server.h"

namespace {

using api::music::AlbumCover;
using api::music::AlbumCoverSizes;
using api::music::DeezerApi;
using api::music::TrackIdentity;
using testing::ElementsAre;
using testing::HasSubstr;

// Each test gets its own server, which by default answers track and podcast searches from
// fixtures, plus a client pointed at it.
class DeezerApiTest : public testing::Test {
protected:
    void SetUp() override {
        server.get("/search/track", test::answer(200, test::api::fixture("deezer/track_search.json")));
        server.get("/search/podcast", test::answer(200, test::api::fixture("deezer/podcast_search.json")));
    }

    // Re-registers the track route with an empty data list, so a track search finds nothing and
    // the podcast search has to run.
    void no_track_matches() { server.get("/search/track", test::answer(200, R"({"data":[],"total":0})")); }

    test::HttpServer server;
    // Declared after the server so the server exists when its base URL initialises the client.
    DeezerApi client{server.base_url()};
    // Title, artist and album; the query below is built as "artist - title".
    const TrackIdentity identity{"Harbour Lights", "Mira Sol", "Paper Lanterns"};
    // The second field, the artist, is the name the podcast fallback searches for.
    const TrackIdentity episode{"Episode 12: Tides", "Harbour Talk"};
};

TEST_F(DeezerApiTest, ReadsTracksInAnswerOrderAndChoosesTheBestMatch) {
    const auto result = client.search(identity);
    EXPECT_EQ(server.requests().at(0).target,
              "/search/track?order=RANKING&output=json&q=Mira%20Sol%20-%20Harbour%20Lights");

    const auto& tracks = result->tracks();
    ASSERT_EQ(tracks.size(), 3U) << "the album item is skipped";
    const auto& best = result->best_match();
    EXPECT_EQ(&best, &tracks[0]);
    EXPECT_THAT(best.artists, ElementsAre("Mira Sol"));
    EXPECT_EQ(best.album, "Paper Lanterns");
    // 215 whole seconds in the answer become 215000 ms; a fractional or negative duration yields
    // no duration, as the two tracks below show.
    EXPECT_EQ(best.amend_data.type, MediaType::Music);
    EXPECT_EQ(best.amend_data.url, "https://www.deezer.com/track/1604");
    EXPECT_EQ(best.amend_data.duration, 215000);
    // The plain cover is listed first at size 120, followed by the four sized covers in ascending
    // order.
    EXPECT_EQ(best.amend_data.album_covers,
              AlbumCoverSizes({AlbumCover("https://api.deezer.com/album/160/image", 120),
                               AlbumCover("https://img.example/lanterns/56x56.jpg", 56),
                               AlbumCover("https://img.example/lanterns/250x250.jpg", 250),
                               AlbumCover("https://img.example/lanterns/500x500.jpg", 500),
                               AlbumCover("https://img.example/lanterns/1000x1000.jpg", 1000)}));
    EXPECT_EQ(tracks[1].amend_data.duration, std::nullopt) << "215.5 s";
    EXPECT_EQ(tracks[2].amend_data.duration, std::nullopt) << "-1 s";
    // With no country set, the regional "/fr/" segment in the link is kept.
    EXPECT_EQ(tracks[2].amend_data.url, "https://www.deezer.com/fr/track/1606");

    client.set_country("FR");
    // Once the country is FR, that same segment is dropped from the link.
    EXPECT_EQ(client.search(identity)->tracks()[2].amend_data.url, "https://www.deezer.com/track/1606");
}

TEST_F(DeezerApiTest, SongsOfTheSameNameByOtherArtistsAreNoMatch) {
    // The answer holds five tracks named "Nocturne" by other artists, one on an album "Nocturne".
    const auto answer = nlohmann::json::parse(test::api::fixture("deezer/same_title_search.json"));
    for (const auto& query :
         {TrackIdentity("Nocturne - Remastered", "Ellis Garnet", "Nocturne (Remastered)"),
          TrackIdentity("Nocturne - Remastered", "Ellis Garnet"), TrackIdentity("Nocturne", "Ellis Garnet"),
          TrackIdentity("Nocturne", "Ellis Garnet", "Nocturne (Remastered)")}) {
        // The static reader is used on the parsed fixture directly, so no request is made; each
        // query by an artist absent from the answer is rejected whatever its album.
        EXPECT_EQ(test::failure_of<api::Error>(
                      [&] { (void)DeezerApi::read_track_answer(answer, query, std::nullopt); }),
                  "None of the tracks suitably match the media: " + query.to_string());
    }
    const auto named = DeezerApi::read_track_answer(
        answer, TrackIdentity("Nocturne - Remastered", "Mara Ilse", "Nocturne (Remastered)"), std::nullopt);
    EXPECT_THAT(named->best_match().artists, ElementsAre("Mara Ilse"))
        << "the named artist's track, although another one's album fits better";
}

TEST_F(DeezerApiTest, AFailedTrackSearchFallsBackToThePodcastOfTheArtistsName) {
    no_track_matches();
    const auto result = client.search(episode);
    // The podcast query is the identity's artist field alone.
    EXPECT_EQ(server.requests().back().target, "/search/podcast?order=RANKING&output=json&q=Harbour%20Talk");

    ASSERT_EQ(result->tracks().size(), 1U);
    const auto& track = result->best_match();
    EXPECT_EQ(track.title, "Episode 12: Tides");
    EXPECT_TRUE(track.artists.empty());
    const auto& data = track.amend_data;
    EXPECT_EQ(data.type, MediaType::Podcast);
    EXPECT_EQ(data.album, "Harbour Talk");
    EXPECT_FALSE(data.guessed);
    // Several podcasts come back; the URL is taken from the first whose title is exactly the name
    // searched for.
    EXPECT_EQ(data.url, "https://www.deezer.com/show/303") << "the first exact title, its region removed";
    EXPECT_EQ(data.album_covers.get(0), AlbumCover("https://img.example/first/56x56.jpg", 56));
    EXPECT_EQ(data.album_covers.size(), 5U);
    EXPECT_EQ(data.duration, std::nullopt);

    // A track whose album lacks a cover size fails the track search, and the podcast search follows.
    auto answer = test::api::fixture("deezer/track_search.json");
    // 10 is the length of "\"cover_xl\"" with its quotes; only the first occurrence is renamed, so
    // one track lacks that cover size.
    answer.replace(answer.find("\"cover_xl\""), 10, "\"cover_xxl\"");
    server.get("/search/track", test::answer(200, answer));
    EXPECT_EQ(client.search(TrackIdentity("Harbour Lights", "Harbour Talk"))->best_match().amend_data.album,
              "Harbour Talk");
}

// Deezer answers some failures with status 200 and an error object in place of the data.
TEST_F(DeezerApiTest, ErrorsInAnAnswerFailTheSearchWithDeezersOwnWords) {
    const std::string quota = R"({"error":{"type":"Exception","message":"Quota limit exceeded","code":4}})";
    server.get("/search/track", test::answer(200, quota));
    server.get("/search/podcast", test::answer(200, quota));
    // Both searches fail, and their reasons are joined with "; ", the track search first; "(code
    // 4)" appears because the error object has a code.
    EXPECT_EQ(test::failure_of<api::Error>([&] { (void)client.search(identity); }),
              "Deezer API error: Exception: Quota limit exceeded (code 4); "
              "Deezer API error: Exception: Quota limit exceeded (code 4)");

    // Without a code in the error object, the message ends at Deezer's text.
    server.get("/search/podcast",
               test::answer(200, R"({"error":{"type":"Exception","message":"An error has occured"}})"));
    EXPECT_THAT(test::failure_of<api::Error>([&] { (void)client.search(identity); }),
                testing::EndsWith("; Deezer API error: Exception: An error has occured"));

    // The track route still answers with the quota error, yet the search succeeds through the
    // podcast answer.
    server.get("/search/podcast", test::answer(200, test::api::fixture("deezer/podcast_search.json")));
    EXPECT_EQ(client.search(episode)->best_match().amend_data.album, "Harbour Talk")
        << "the podcast search still follows a failed track search";
}

TEST_F(DeezerApiTest, WhenBothSearchesFailTheErrorTellsWhyEachFailed) {
    no_track_matches();
    const std::vector<std::pair<TrackIdentity, std::string>> cases = {
        {TrackIdentity("Episode 12: Tides"),
         "None of the tracks suitably match the media: Episode 12: Tides; "
         "Failed to search podcast: No artist or album name"},
    };
    for (const auto& [query, expected] : cases) {
        EXPECT_EQ(test::failure_of<api::Error>([&] { (void)client.search(query); }), expected);
    }

    server.get("/search/track", test::answer(503, "{}"));
    // A title that is a number makes the JSON library throw a type error, whose text ends up in
    // the joined message.
    server.get("/search/podcast", test::answer(200, R"({"data":[{"title":7}]})"));
    EXPECT_THAT(test::failure_of<api::Error>([&] { (void)client.search(episode); }),
                testing::AllOf(HasSubstr("Unexpected status code: Expected a 200 code, got 503; "),
                               HasSubstr("type_error")));
}

// A song that Deezer has neither as a track nor as a podcast is "not found", which the memo keeps
// for its lifetime; when the track search got no answer, nothing is known, and the next call asks
// again.
TEST_F(DeezerApiTest, AnUnknownSongIsOneEmptyTrackThatTheMemoKeeps) {
    no_track_matches();
    // Podcast names must match exactly: "harbour talk" and "Harbour Talk " do not.
    for (const auto& query : {TrackIdentity("Episode 12: Tides", "harbour Talk"),
                              TrackIdentity("Episode 12: Tides", std::nullopt, "Harbour")}) {
        const auto result = client.search(query);
        ASSERT_EQ(result->tracks().size(), 1U) << query.to_string();
        EXPECT_TRUE(result->empty()) << query.to_string();
        EXPECT_EQ(result->best_match().amend_data.url, std::nullopt) << query.to_string();
        EXPECT_TRUE(result->best_match().amend_data.album_covers.empty()) << query.to_string();
    }

    // The memo wraps a fresh client so the request count starts from this test's own calls.
    api::music::MemoizedApi memo(std::make_unique<DeezerApi>(server.base_url()), std::chrono::hours(1));
    const TrackIdentity unknown("Harbour Lights", "Nobody Known");
    const auto before = server.request_count();
    const auto first = memo.search(unknown);
    EXPECT_TRUE(first->empty());
    // The same pointer comes back without any new request.
    EXPECT_EQ(memo.search(unknown), first);
    EXPECT_EQ(server.request_count(), before + 2) << "one track search and one podcast search";

    server.get("/search/track", test::answer(503, "{}"));
    const TrackIdentity unanswered("Harbour Lights", "Someone Else");
    // Each call makes a track request and a podcast request: two calls add 4 to the 2 above,
    // giving 6.
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(test::failure_of<api::Error>([&] { (void)memo.search(unanswered); }),
                  "Unexpected status code: Expected a 200 code, got 503; "
                  "Failed to search podcast: No podcast named Someone Else");
    }
    EXPECT_EQ(server.request_count(), before + 6) << "a failed exchange is asked again";
}

// An answer that arrived but cannot be read tells as little as a failed exchange: the lookup fails
// with the reason, and the memo asks again; only an answer read whole may say "not found".
TEST_F(DeezerApiTest, AnAnswerThatCannotBeReadIsAFailureNotNotFound) {
    // One readable track, changed by a JSON merge patch (a null removes the member).
    const auto answer_with = [](const nlohmann::json& patch) {
        nlohmann::json track = {{"type", "track"},
                                {"title", "Harbour Lights"},
                                {"artist", {{"name", "Mira Sol"}}},
                                {"album", {{"title", "Paper Lanterns"}}},
                                {"link", "https://www.deezer.com/track/1"},
                                {"duration", 200}};
        // All five cover sizes are set, so the unpatched track reads without error.
        for (const char* key : {"cover", "cover_small", "cover_medium", "cover_big", "cover_xl"}) {
            track["album"][key] = "https://img.example/cover.jpg";
        }
        track.merge_patch(patch);
        return nlohmann::json{{"data", {track}}}.dump();
    };
    struct Case {
        const char* name;
        nlohmann::json patch;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a title that is no text", {{"title", 7}}, "type_error"},
        {"an empty title", {{"title", ""}}, "Track result has no title"},
        {"an empty album title", {{"album", {{"title", ""}}}}, "The track has empty fields"},
        {"a cover size missing", {{"album", {{"cover_xl", nullptr}}}}, "type_error"},
        {"no artist", {{"artist", nullptr}}, "type_error"},
    };
    const TrackIdentity unknown("Harbour Lights", "Nobody Known");
    for (const auto& c : cases) {
        server.get("/search/track", test::answer(200, answer_with(c.patch)));
        api::music::MemoizedApi memo(std::make_unique<DeezerApi>(server.base_url()), std::chrono::hours(1));
        const auto before = server.request_count();
        // Each call makes a track and a podcast request; two calls add 4, since a failure is never
        // memoized.
        for (int call = 0; call < 2; ++call) {
            EXPECT_THAT(test::failure_of([&] { (void)memo.search(unknown); }),
                        testing::AllOf(
                            HasSubstr(c.reason),
                            testing::EndsWith("; Failed to search podcast: No podcast named Nobody Known")))
                << c.name;
        }
        EXPECT_EQ(server.request_count(), before + 4) << c.name << ": each call asks again";
    }

    // Such an answer read whole, holding only a stranger's song of that very title, is "not found" and
    // kept.
    server.get("/search/track", test::answer(200, answer_with(nlohmann::json::object())));
    api::music::MemoizedApi memo(std::make_unique<DeezerApi>(server.base_url()), std::chrono::hours(1));
    const auto first = memo.search(unknown);
    EXPECT_TRUE(first->empty());
    // The memo keeps this result and returns the same pointer.
    EXPECT_EQ(memo.search(unknown), first);
}

} // namespace
