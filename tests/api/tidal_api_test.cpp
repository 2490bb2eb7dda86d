// Imitates TIDAL's authentication service (client-credentials tokens) and its open API's JSON:API
// answers ("application/vnd.api+json"): the track search with included artists and albums, and an
// album's cover art.
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/error.h"
#include "api/music/tidal_api.h"
#include "support/api/music_services.h"
#include "support/failure.h"
#include "support/http_answers.h"
#include "support/http_server.h"
#include "support/log_capture.h"

namespace {

using api::music::AlbumCover;
using api::music::AlbumCoverSizes;
using api::music::TidalApi;
using api::music::TrackIdentity;
using testing::ElementsAre;
using testing::HasSubstr;

// Every mocked answer carries this media type, and the first test expects each API request to send
// it as both Accept and Content-Type.
constexpr const char* json_api = "application/vnd.api+json";
// Routes are regular expressions in which [^/]+ matches one path segment, so any search term or
// album id reaches the same handler. Tests that register a route again expect the new answer to be
// served.
constexpr const char* search_route = "/v2/searchResults/[^/]+/relationships/tracks";
constexpr const char* cover_art_route = "/v2/albums/[^/]+/relationships/coverArt";

// Each test gets its own local server, answering both API routes from fixtures, and a token
// endpoint on the same server whose tokens are numbered ("token-1", then "token-2").
class TidalApiTest : public testing::Test {
protected:
    // These answers are the defaults. Tests that need a different search or cover-art answer
    // register the same route again after this.
    void SetUp() override {
        server.get(search_route, test::answer(200, test::api::fixture("tidal/search.json"), json_api));
        server.get(cover_art_route, test::answer(200, test::api::fixture("tidal/cover_art.json"), json_api));
    }

    // Both base URLs point at the one local server, so token and API requests land in a single
    // request log, in the order they were made.
    TidalApi make_client() {
        return TidalApi("tidal-id", "tidal-secret", server.base_url(), server.base_url());
    }

    test::HttpServer server;
    // Declared after server because it registers its route on it; it is given the same id and
    // secret that make_client passes to the client.
    test::api::TokenEndpoint tokens{server, "/v1/oauth2/token", "tidal-id", "tidal-secret"};
    // Title, artist and album, in that order; the failure text "Harbour Lights by Mira Sol on
    // Paper Lanterns" further down names them the same way.
    const TrackIdentity identity{"Harbour Lights", "Mira Sol", "Paper Lanterns"};
};

// One search makes three requests in a fixed order: a token, the search, and then the cover art of
// the best match's album.
TEST_F(TidalApiTest, SearchesThenFetchesTheBestMatchsCoverArt) {
    auto client = make_client();
    client.set_user_agent("Corvala/2.3.2 (test)");
    (void)client.search(identity);

    const auto requests = server.requests();
    // Three requests means one token fetch, one search and one cover-art request; nothing else is
    // sent.
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_EQ(requests[0].path, "/v1/oauth2/token");
    // The search term is "artist - title", so "Mira Sol - Harbour Lights" is sent with spaces as
    // %20. The commas of the include list are sent as %2C, and the country defaults to US.
    EXPECT_EQ(requests[1].target,
              "/v2/searchResults/Mira%20Sol%20-%20Harbour%20Lights/relationships/tracks"
              "?countryCode=US&explicitFilter=include&include=tracks%2Ctracks.artists%2Ctracks.albums");
    // al1 is the album of the best match in the fixture, as the cover URLs in the next test also
    // show.
    EXPECT_EQ(requests[2].target,
              "/v2/albums/al1/relationships/coverArt?countryCode=US&explicitFilter=include&include=coverArt");
    // Only the two API requests are checked here; the token request at index 0 is not.
    for (const auto index : {1, 2}) {
        EXPECT_EQ(requests[index].header("Authorization"), "Bearer token-1");
        EXPECT_EQ(requests[index].header("Accept"), json_api);
        EXPECT_EQ(requests[index].header("Content-Type"), json_api);
        EXPECT_EQ(requests[index].header("User-Agent"), "Corvala/2.3.2 (test)");
    }

    // The country is read on every request, so the last request of the second search, its
    // cover-art fetch, already carries DE.
    client.set_country("DE");
    (void)client.search(identity);
    EXPECT_THAT(server.requests().back().target, HasSubstr("countryCode=DE"));
}

// The fixture holds four tracks. The one without an album is skipped, and the other three are
// ordered by album popularity, highest first.
TEST_F(TidalApiTest, ResolvesIncludedResourcesAndOrdersCandidatesByAlbumPopularity) {
    auto client = make_client();
    test::LogCapture log;
    // The skipped track costs a warning in the log, not the whole search.
    const auto result = client.search(identity);
    const auto& tracks = result->tracks();
    ASSERT_EQ(tracks.size(), 3U);
    EXPECT_EQ(log.count("TIDAL API: Skipped 1 of 4 tracks that are incomplete or cannot be read, the first: "
                        "The track has empty fields"),
              1)
        << "the track without album data is passed over";
    // Album popularity 250 (read as 100 %), then 95 %, then 0.73.
    EXPECT_EQ(tracks[0].album, "Harbour Lights");
    EXPECT_EQ(tracks[1].title, "Harbour Lights (Live)");
    EXPECT_EQ(tracks[1].amend_data.duration, std::nullopt) << "weeks are no ISO duration here";
    // best_match returns a reference into tracks(), so comparing addresses proves it is the third,
    // least popular candidate. The best match is therefore chosen by matching the identity, not by
    // the popularity order.
    const auto& best = result->best_match();
    EXPECT_EQ(&best, &tracks[2]);
    EXPECT_EQ(best.title, "Harbour Lights") << "a null version is no version";

    // Only artists found among the included resources are listed.
    EXPECT_THAT(best.artists, ElementsAre("Mira Sol", "The Tides"))
        << "an artist that is not included is skipped";
    EXPECT_EQ(best.album, "Paper Lanterns") << "the first of two albums";
    const auto& data = best.amend_data;
    EXPECT_THAT(data.additional_artists, ElementsAre("The Tides"));
    EXPECT_FALSE(data.guessed);
    EXPECT_EQ(data.duration, 214000);
    EXPECT_EQ(data.url, "https://tidal.com/browse/track/75413016?u") << "the first sharing link";
    // Image covers are listed largest first, and the 640x480 file counts as 480, not 640.
    EXPECT_EQ(data.album_covers,
              AlbumCoverSizes({AlbumCover("https://resources.example/images/al1/1280x1280.jpg", 1280),
                               AlbumCover("https://resources.example/images/al1/640x480.jpg", 480),
                               AlbumCover("https://resources.example/images/al1/80x80.jpg", 80)}));
    // Video covers are kept apart from the images, and their format is recorded on its own field.
    EXPECT_EQ(data.animated_album_covers,
              AlbumCoverSizes({AlbumCover("https://resources.example/videos/al1/1280x1280.mp4", 1280),
                               AlbumCover("https://resources.example/videos/al1/640x640.mp4", 640)}));
    EXPECT_EQ(data.animated_format, MediaCoverFormat::Mp4);
    EXPECT_TRUE(tracks[0].amend_data.album_covers.empty()) << "only the best match gets covers";
}

// Every track here has the same album popularity (0.5), so their order can only come from the
// answer. The ids are unsorted so that any sorting by id would show.
TEST_F(TidalApiTest, CandidatesOfEqualPopularityKeepTheAnswersOrder) {
    // Eight tracks of one album under ids in no sorted order, told apart by their version.
    const std::vector<std::string> ids = {"907", "13", "5501", "42", "8", "777", "310", "2"};
    // "data" is empty: the tracks are read from "included" alone.
    nlohmann::json answer = {{"data", nlohmann::json::array()}, {"included", nlohmann::json::array()}};
    for (const auto& id : ids) {
        answer["included"].push_back(
            {{"id", id},
             {"type", "tracks"},
             {"attributes", {{"title", "Harbour Lights"}, {"version", id}, {"duration", "PT3M"}}},
             {"relationships",
              {{"artists", {{"data", {{{"id", "a1"}, {"type", "artists"}}}}}},
               {"albums", {{"data", {{{"id", "al1"}, {"type", "albums"}}}}}}}}});
    }
    answer["included"].push_back({{"id", "a1"}, {"type", "artists"}, {"attributes", {{"name", "Mira Sol"}}}});
    answer["included"].push_back({{"id", "al1"},
                                  {"type", "albums"},
                                  {"attributes", {{"title", "Paper Lanterns"}, {"popularity", 0.5}}}});

    // A static reader that works on parsed JSON, so no server or token is involved. The identity
    // asks for version 5501, which the version suffix makes one candidate's title.
    const auto result =
        TidalApi::read_search_answer(answer, TrackIdentity("Harbour Lights (5501)", "Mira Sol"));
    std::vector<std::string> titles;
    for (const auto& track : result->tracks()) {
        titles.push_back(track.title);
    }
    // The answer's order is kept, and each version is appended to the title in parentheses.
    EXPECT_THAT(titles, ElementsAre("Harbour Lights (907)", "Harbour Lights (13)", "Harbour Lights (5501)",
                                    "Harbour Lights (42)", "Harbour Lights (8)", "Harbour Lights (777)",
                                    "Harbour Lights (310)", "Harbour Lights (2)"));
}

// A null, empty or absent version leaves the plain title; only "Live" yields "Harbour Lights
// (Live)".
TEST_F(TidalApiTest, ANullOrEmptyVersionIsNoVersion) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("version":null,)", "Harbour Lights"},
        {R"("version":"",)", "Harbour Lights"},
        {"", "Harbour Lights"},
        {R"("version":"Live",)", "Harbour Lights (Live)"},
    };
    for (const auto& [version, title] : cases) {
        // The version fragment carries its own trailing comma and is spliced in just before
        // "title", so the empty case still parses as valid JSON.
        const auto answer = nlohmann::json::parse(R"({"included":[{"id":"1","type":"tracks","attributes":{)" +
                                                  version + R"("title":"Harbour Lights","duration":"PT3M"},
            "relationships":{"artists":{"data":[{"id":"a1"}]},"albums":{"data":[{"id":"al1"}]}}},
            {"id":"a1","type":"artists","attributes":{"name":"Mira Sol"}},
            {"id":"al1","type":"albums","attributes":{"title":"Paper Lanterns","popularity":0.5}}]})");
        // The identity asks for the Live version, yet for the versionless cases the only candidate
        // is still the best match, under its plain title.
        const auto result =
            TidalApi::read_search_answer(answer, TrackIdentity("Harbour Lights (Live)", "Mira Sol"));
        EXPECT_EQ(result->best_match().title, title) << version;
    }
}

// cover_art_path accepts only absolute paths of this service. It prefixes /v2 and drops the query,
// so both usable forms map to the same path.
TEST_F(TidalApiTest, CoverArtLinksOutsideTheServicesPathsAreNotFollowed) {
    const std::vector<std::pair<std::string, std::string>> usable = {
        {"/albums/1/relationships/coverArt?countryCode=US", "/v2/albums/1/relationships/coverArt"},
        {"/albums/1/relationships/coverArt", "/v2/albums/1/relationships/coverArt"},
    };
    for (const auto& [link, path] : usable) {
        EXPECT_EQ(TidalApi::cover_art_path(link), path);
    }
    // Every other form must throw api::Error with exactly this message: relative, scheme-relative,
    // full URLs, dot segments, line breaks, spaces, backslashes, fragments and the empty string.
    for (const std::string link :
         {"albums/1/coverArt", "//attacker.example/x", "https://attacker.example/x", "/albums/../../admin",
          "/albums/1\r\nX-Injected: 1", "/albums/1\n", "/a b", "/albums\\1", "/albums/1#x", ""}) {
        EXPECT_EQ(test::failure_of<api::Error>([&] { (void)TidalApi::cover_art_path(link); }),
                  "The cover art link is not a path of this service")
            << link;
    }

    // A search whose answer points the cover-art request elsewhere: one warning, no second request.
    auto answer = test::api::fixture("tidal/search.json");
    // The fixture's cover-art self link. It is swapped for a path with a dot segment, which
    // cover_art_path refuses.
    const std::string self = "/albums/al1/relationships/coverArt?countryCode=US";
    answer.replace(answer.find(self), self.size(), "/../oauth2/token");
    server.get(search_route, test::answer(200, answer, json_api));
    test::LogCapture log;
    auto client = make_client();
    const auto result = client.search(identity);
    EXPECT_TRUE(result->best_match().amend_data.album_covers.empty());
    // Two requests, the token and the search: the refused link is never requested.
    EXPECT_EQ(server.request_count(), 2U);
    // The refusal is logged once, while the search still returns its result without covers.
    EXPECT_EQ(
        log.count("TIDAL API: Failed to fetch cover art: The cover art link is not a path of this service"),
        1);
}

// A cover-art failure is logged and leaves the search result intact; only the covers it could not
// read are missing.
TEST_F(TidalApiTest, CoverArtFailuresCostOnlyTheCovers) {
    struct Case {
        const char* name;
        test::HttpServer::Handler answer;
        std::string warning;
        std::size_t covers; // left on the best match
    };
    // A 404 leaves no covers. A file without an href leaves one cover, the readable file listed
    // before it. A width that is not a number leaves none.
    const std::vector<Case> cases = {
        {"not found", test::answer(404, R"({"errors":[{"status":"404"}]})", json_api),
         "TIDAL API: Failed to fetch cover art: Unexpected status code: Expected a 200 code, got 404", 0},
        {"file without href",
         test::answer(200, R"({"included":[{"type":"artworks","attributes":{"mediaType":"IMAGE","files":[
             {"href":"https://resources.example/1.jpg","meta":{"width":10,"height":10}},
             {"meta":{"width":20,"height":20}}]}}]})",
                      json_api),
         "TIDAL API: Failed to extract covers: ", 1},
        {"width no number",
         test::answer(200, R"({"included":[{"type":"artworks","attributes":{"mediaType":"IMAGE","files":[
             {"href":"https://resources.example/1.jpg","meta":{"width":"wide","height":10}}]}}]})",
                      json_api),
         "TIDAL API: Failed to extract covers: ", 0},
    };
    // A fresh log capture for each case keeps the warning count per case.
    for (const auto& c : cases) {
        server.get(cover_art_route, c.answer);
        test::LogCapture log;
        auto client = make_client();
        const auto result = client.search(identity);
        EXPECT_EQ(result->best_match().amend_data.album_covers.size(), c.covers) << c.name;
        EXPECT_EQ(log.count(c.warning), 1) << c.name;
    }
}

// Searches that end with no usable candidate must fail, and the failure text tells why.
TEST_F(TidalApiTest, AnswersWithoutACompleteMatchingCandidateFailTheSearch) {
    // Builds one track whose extra attributes are spliced in after its duration.
    const auto track = [](const std::string& extra) {
        return R"({"id":"1","type":"tracks","attributes":{"title":"Harbour Lights","duration":"PT3M")" +
               extra +
               R"(},"relationships":{"artists":{"data":[{"id":"a1"}]},"albums":{"data":[{"id":"al1"}]}}})";
    };
    const std::string artist = R"({"id":"a1","type":"artists","attributes":{"name":"Mira Sol"}})";
    const std::string album =
        R"({"id":"al1","type":"albums","attributes":{"title":"Paper Lanterns","popularity":0.5}})";
    // When every candidate is skipped, the first skip's reason becomes the error, such as "The
    // track has empty fields" or a type_error. When a readable candidate exists but does not
    // match, as the Live version does here, the error is "None of the tracks suitably match". Bare
    // tracks with empty attributes or relationships also end in no match rather than a type_error.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"data":[]})",
         "None of the tracks suitably match the media: Harbour Lights by Mira Sol on Paper Lanterns"},
        {R"({"included":[)" + track("") + "," + artist + "]}", "The track has empty fields"},
        {R"({"included":[)" + track("") + "," + album + "]}", "The track has empty fields"},
        {R"({"included":[)" + track(R"(,"version":"Live")") + "," + artist + "," + album +
             R"(,{"id":"2","type":"tracks","attributes":{"title":"Harbour Lights","duration":"PT3M"},
             "relationships":{"artists":{"data":[{"id":"a1"}]}}}]})",
         "None of the tracks suitably match the media: "},
        {R"({"included":[)" + track(R"(,"version":7)") + "," + artist + "," + album + "]}", "type_error"},
        {R"({"included":[{"type":"tracks"}]})", "type_error"},
        {R"({"included":["tracks"]})", "type_error"},
        {R"({"included":[{"id":"1","type":"tracks","attributes":{}},{"id":"2","type":"tracks","relationships":{}}]})",
         "None of the tracks suitably match the media: "},
    };
    // One client serves all cases; each case replaces only the search answer.
    auto client = make_client();
    for (const auto& [answer, expected] : cases) {
        server.get(search_route, test::answer(200, answer, json_api));
        // failure_of yields the message of whatever was thrown. HasSubstr is used because the
        // messages carry more text than the expected part.
        EXPECT_THAT(test::failure_of([&] { (void)client.search(identity); }), HasSubstr(expected)) << answer;
    }
}

// One track that cannot be read costs that track alone, as an incomplete one does.
TEST_F(TidalApiTest, ACandidateThatCannotBeReadIsPassedOver) {
    using Change = std::function<void(nlohmann::json&, nlohmann::json&, nlohmann::json&)>;
    // One way of breaking a track, and the reason the warning must name for it.
    struct Case {
        const char* name;
        Change change; // to the first track of the answer, its artist and its album
        std::string reason;
    };
    // nlohmann::json throws type_error 302 when a value is read as the wrong type, and a missing
    // key reads as null, hence the many "but is null" reasons.
    const auto type_error = [](const char* expected) {
        return std::string("[json.exception.type_error.302] type must be ") + expected;
    };
    const std::vector<Case> cases = {
        {"an empty title", [](auto& track, auto&, auto&) { track["attributes"]["title"] = ""; },
         "Track result has no title"},
        {"a title that is no text", [](auto& track, auto&, auto&) { track["attributes"]["title"] = 7; },
         type_error("string, but is number")},
        {"no duration", [](auto& track, auto&, auto&) { track["attributes"].erase("duration"); },
         type_error("string, but is null")},
        {"an album popularity of null",
         [](auto&, auto&, auto& album) { album["attributes"]["popularity"] = nullptr; },
         type_error("number, but is null")},
        {"no album popularity", [](auto&, auto&, auto& album) { album["attributes"].erase("popularity"); },
         type_error("number, but is null")},
        {"a cover-art link without its address",
         [](auto&, auto&, auto& album) {
             // The album gets a coverArt relationship whose links object has no address in it.
             album["relationships"] = {{"coverArt", {{"links", nlohmann::json::object()}}}};
         },
         type_error("string, but is null")},
        {"an artist without a name", [](auto&, auto& artist, auto&) { artist["attributes"].erase("name"); },
         type_error("string, but is null")},
        {"an artist named without an id",
         [](auto& track, auto&, auto&) { track["relationships"]["artists"]["data"][0].erase("id"); },
         type_error("string, but is null")},
        {"no album", [](auto& track, auto&, auto&) { track["relationships"].erase("albums"); },
         "The track has empty fields"},
    };
    // One track with its own artist and album, all derived from id. For example, "1" gives artist
    // "a1" and album "al1" titled "Album 1".
    const auto resources = [](const std::string& id, const std::string& title, double popularity) {
        return nlohmann::json::array(
            {{{"id", id},
              {"type", "tracks"},
              {"attributes", {{"title", title}, {"version", nullptr}, {"duration", "PT3M"}}},
              {"relationships",
               {{"artists", {{"data", {{{"id", "a" + id}, {"type", "artists"}}}}}},
                {"albums", {{"data", {{{"id", "al" + id}, {"type", "albums"}}}}}}}}},
             {{"id", "a" + id}, {"type", "artists"}, {"attributes", {{"name", "Mira Sol"}}}},
             {{"id", "al" + id},
              {"type", "albums"},
              {"attributes", {{"title", "Album " + id}, {"popularity", popularity}}}}});
    };
    for (const auto& c : cases) {
        // The track that cannot be read comes first, on the more popular album.
        auto broken = resources("1", "Harbour Lights", 0.9);
        // The change is applied before the good resources are appended, so only track 1, its
        // artist and its album are affected.
        c.change(broken[0], broken[1], broken[2]);
        const auto good = resources("2", "Harbour Lights", 0.5);
        nlohmann::json answer = {{"included", broken}};
        answer["included"].insert(answer["included"].end(), good.begin(), good.end());

        test::LogCapture log;
        // Any exception becomes a named test failure instead of ending the loop, so every case is
        // still checked.
        try {
            const auto result =
                TidalApi::read_search_answer(answer, TrackIdentity("Harbour Lights", "Mira Sol"));
            EXPECT_EQ(result->tracks().size(), 1U) << c.name;
            EXPECT_EQ(result->best_match().album, "Album 2") << c.name;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
        // One warning per search. It counts 1 of 2 tracks and names the broken track's reason.
        EXPECT_EQ(
            log.count("TIDAL API: Skipped 1 of 2 tracks that are incomplete or cannot be read, the first: " +
                      c.reason),
            1)
            << c.name;

        // Alone, it fails the search as it failed.
        nlohmann::json alone = {{"included", broken}};
        // With no other candidate, the same reason becomes the search's error.
        EXPECT_THAT(test::failure_of([&] {
                        (void)TidalApi::read_search_answer(alone,
                                                           TrackIdentity("Harbour Lights", "Mira Sol"));
                    }),
                    HasSubstr(c.reason))
            << c.name;
    }

    // Several skipped tracks make one warning, with the reason of the first.
    auto answer = nlohmann::json{{"included", resources("1", "", 0.9)}};
    // Each call adds three entries, so "included" becomes track 1, a1, al1, track 2, a2, al2,
    // track 3, a3, al3.
    for (const auto& more : {resources("2", "Harbour Lights", 0.8), resources("3", "Harbour Lights", 0.5)}) {
        answer["included"].insert(answer["included"].end(), more.begin(), more.end());
    }
    // Index 3 is track 2, which loses its album. Track 1 has no title, so only track 3 on "Album
    // 3" remains, and the warning counts 2 of 3 with track 1's reason.
    answer["included"][3]["relationships"].erase("albums");
    test::LogCapture log;
    EXPECT_EQ(
        TidalApi::read_search_answer(answer, TrackIdentity("Harbour Lights", "Mira Sol"))->best_match().album,
        "Album 3");
    EXPECT_EQ(log.count("TIDAL API: Skipped 2 of 3 tracks that are incomplete or cannot be read, the first: "
                        "Track result has no title"),
              1);
}

// A 401 on the search fails that search. The next search fetches a new token instead of reusing
// the refused one.
TEST_F(TidalApiTest, ARefusedTokenIsReplacedForTheNextSearch) {
    auto client = make_client();
    server.get(search_route,
               test::answer(401, R"({"errors":[{"status":"401","code":"UNAUTHORIZED"}]})", json_api));
    EXPECT_EQ(test::failure_of<api::Error>([&] { (void)client.search(identity); }),
              "Unexpected status code: Expected a 200 code, got 401");
    server.get(search_route, test::answer(200, test::api::fixture("tidal/search.json"), json_api));
    (void)client.search(identity);
    // Two tokens issued, and the retry sends the second.
    EXPECT_EQ(tokens.issued(), 2);
    EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer token-2");
}

} // namespace
