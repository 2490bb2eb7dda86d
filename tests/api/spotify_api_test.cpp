// Imitates Spotify's accounts service (client-credentials tokens) and its Web API's track search
// answer ("application/json").
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/error.h"
#include "api/music/spotify_api.h"
#include "support/api/music_services.h"
#include "support/failure.h"
#include "support/http_answers.h"
#include "support/http_server.h"

namespace {

using api::music::AlbumCover;
using api::music::SpotifyApi;
using api::music::TrackIdentity;
using testing::ElementsAre;
using testing::HasSubstr;

// Every test starts with the search fixture on /v1/search and a token endpoint on /api/token of
// the same server, so both base URLs given to SpotifyApi are that server's.
class SpotifyApiTest : public testing::Test {
protected:
    void SetUp() override {
        server.get("/v1/search", test::answer(200, test::api::fixture("spotify/search.json")));
    }

    SpotifyApi make_client() {
        return SpotifyApi("spotify-id", "spotify-secret", server.base_url(), server.base_url());
    }

    test::HttpServer server;
    // Declared after server, so server already exists when this member registers its route on it.
    test::api::TokenEndpoint tokens{server, "/api/token", "spotify-id", "spotify-secret"};
    const TrackIdentity identity{"Harbour Lights", "Mira Sol", "Paper Lanterns"};
};

TEST_F(SpotifyApiTest, SendsTheFieldFiltersWithTheApplicationToken) {
    auto client = make_client();
    (void)client.search(TrackIdentity("Harbour Lights"));
    client.set_country("DE");
    (void)client.search(identity);

    const auto requests = server.requests();
    // One token request, then two searches that both use token-1.
    ASSERT_EQ(requests.size(), 3U) << "one token for both searches";
    EXPECT_EQ(requests[0].path, "/api/token");
    // With only a title the limit is 36 and the query holds one track: filter, with %3A for the
    // colon and %20 for spaces.
    EXPECT_EQ(requests[1].target, "/v1/search?limit=36&q=track%3AHarbour%20Lights&type=track");
    // With all three fields the limit drops to 28, and the market set by set_country is added.
    EXPECT_EQ(requests[2].target,
              "/v1/search?limit=28&market=DE"
              "&q=track%3AHarbour%20Lights%20artist%3AMira%20Sol%20album%3APaper%20Lanterns&type=track");
    EXPECT_EQ(requests[2].header("Authorization"), "Bearer token-1");
}

TEST_F(SpotifyApiTest, OrdersTracksByPopularityBeforeTheBestMatchIsChosen) {
    auto client = make_client();
    const auto result = client.search(identity);
    const auto& tracks = result->tracks();
    // The fixture's episode item is dropped, leaving four tracks.
    ASSERT_EQ(tracks.size(), 4U) << "the episode is skipped";
    // Popularity 150 (read as 100), then 80 and 80 in answer order, then -3 (read as 0).
    std::vector<std::string> links;
    for (const auto& track : tracks) {
        links.push_back(*track.amend_data.url);
    }
    EXPECT_THAT(links, ElementsAre("https://open.spotify.com/track/1TrackB",
                                   "https://open.spotify.com/track/1TrackA",
                                   "https://open.spotify.com/track/1TrackC",
                                   "https://open.spotify.com/track/1TrackD"));
    // best_match is compared by address: on equal scores it must be the first, most popular track.
    EXPECT_EQ(&result->best_match(), &tracks[0]) << "equal scores: the more popular track";

    const auto& a = tracks[1];
    EXPECT_THAT(a.artists, ElementsAre("Mira Sol", "The Tides")) << "the show credit is no artist";
    EXPECT_THAT(a.amend_data.additional_artists, ElementsAre("The Tides"));
    EXPECT_EQ(a.album, "Paper Lanterns");
    EXPECT_FALSE(a.amend_data.guessed);
    EXPECT_EQ(a.amend_data.album_covers,
              api::music::AlbumCoverSizes({AlbumCover("https://img.example/lanterns/640", 640),
                                           AlbumCover("https://img.example/lanterns/wide", 300),
                                           AlbumCover("https://img.example/lanterns/64x64", 64)}));
    // The fixture's fractional duration_ms is cut towards zero.
    EXPECT_EQ(a.amend_data.duration, 214000) << "a fraction is cut off";
    // tracks[0] is TrackB, whose duration below 1 ms becomes 0.
    EXPECT_EQ(tracks[0].amend_data.duration, 0) << "below 1 ms reads as 0";
}

TEST_F(SpotifyApiTest, TheCountrysRegionIsTakenOutOfLinks) {
    auto client = make_client();
    client.set_country("DE");
    server.get("/v1/search", [](const httplib::Request&, httplib::Response& response) {
        auto answer = test::api::fixture("spotify/search.json");
        // Replaces the seven characters "intl-us" in TrackA's link with "intl-de". With country DE
        // that region is removed from the link, while TrackB's intl-us link stays as it is.
        answer.replace(answer.find("intl-us/track/1TrackA"), 7, "intl-de");
        response.set_content(answer, "application/json");
    });
    const auto result = client.search(identity);
    EXPECT_EQ(result->tracks()[1].amend_data.url, "https://open.spotify.com/track/1TrackA");
    EXPECT_EQ(result->tracks()[0].amend_data.url, "https://open.spotify.com/intl-us/track/1TrackB");
}

TEST_F(SpotifyApiTest, MalformedItemsAndMissingMatchesFailTheSearch) {
    // A shared opening of one item; each case appends the album, duration and link that it tests.
    const std::string item_start =
        R"({"tracks":{"items":[{"type":"track","name":"Harbour Lights","popularity":5,)"
        R"("artists":[{"type":"artist","name":"Mira Sol"}],)";
    // An empty item list and an error object both end as "no match". A compilation album gives
    // empty fields. A string duration_ms, or an image without its size, fails the JSON type
    // checks.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"tracks":{"items":[]}})", "None of the tracks suitably match the media: "},
        {R"({"error":{"status":400}})", "None of the tracks suitably match the media: "},
        {item_start + R"("album":{"type":"compilation","name":"Paper Lanterns","images":[]},"duration_ms":1,)"
                      R"("external_urls":{"spotify":"https://open.spotify.com/track/1"}}]}})",
         "The track has empty fields"},
        {item_start + R"("album":{"type":"album","name":"Paper Lanterns","images":[]},"duration_ms":"1",)"
                      R"("external_urls":{"spotify":"https://open.spotify.com/track/1"}}]}})",
         "type_error"},
        {item_start + R"("album":{"type":"album","name":"Paper Lanterns","images":[{"url":"https://i/1"}]},)"
                      R"("duration_ms":1,"external_urls":{"spotify":"https://open.spotify.com/track/1"}}]}})",
         "type_error"},
    };
    auto client = make_client();
    // One client serves all cases; each case replaces the /v1/search answer first.
    for (const auto& [answer, expected] : cases) {
        server.get("/v1/search", test::answer(200, answer));
        EXPECT_THAT(test::failure_of([&] { (void)client.search(identity); }), HasSubstr(expected)) << answer;
    }
}

TEST_F(SpotifyApiTest, ARefusedTokenIsReplacedAndARefusedLoginFailsTheSearch) {
    auto client = make_client();
    server.get("/v1/search",
               test::answer(401, R"({"error":{"status":401,"message":"Invalid access token"}})"));
    // A 401 on search fails only that search. The next search, with the answer restored, gets
    // token-2, so the refused token was dropped.
    EXPECT_EQ(test::failure_of<api::Error>([&] { (void)client.search(identity); }),
              "Unexpected status code: Expected a 200 code, got 401");
    server.get("/v1/search", test::answer(200, test::api::fixture("spotify/search.json")));
    (void)client.search(identity);
    EXPECT_EQ(tokens.issued(), 2);
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer token-2");

    // A wrong secret makes the token endpoint answer 401, and the message carries the token
    // prefix.
    SpotifyApi wrong_login("spotify-id", "wrong-secret", server.base_url(), server.base_url());
    EXPECT_EQ(test::failure_of<api::Error>([&] { (void)wrong_login.search(identity); }),
              "Failed to get access token: Unexpected status code: Expected a 200 code, got 401");
    // A null token source is refused at construction.
    EXPECT_THROW(SpotifyApi(std::shared_ptr<api::music::SpotifyAuthApi>(), server.base_url()),
                 std::invalid_argument);
}

TEST(SpotifyAuthApi, ClientsSharingATokenSourceShareItsToken) {
    test::HttpServer server;
    server.get("/v1/search", test::answer(200, test::api::fixture("spotify/search.json")));
    test::api::TokenEndpoint tokens(server, "/api/token", "id", "secret");
    auto source = std::make_shared<api::music::SpotifyAuthApi>("id", "secret", server.base_url());
    SpotifyApi first(source, server.base_url());
    SpotifyApi second(source, server.base_url());
    const TrackIdentity identity("Harbour Lights", "Mira Sol");
    (void)first.search(identity);
    (void)second.search(identity);
    // Two clients built on one SpotifyAuthApi drew a single token between them.
    EXPECT_EQ(tokens.issued(), 1);
}

} // namespace
