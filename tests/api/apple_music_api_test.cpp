// Imitates the Apple Music web player (start page, main script with its token) and the catalogue
// API's song search answer ("application/json").
#include <chrono>
#include <string>
#include <vector>

#include <date/date.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/error.h"
#include "api/music/apple_music_amp_api.h"
#include "api/music/apple_music_web_token_source.h"
#include "support/api/music_services.h"
#include "support/failure.h"
#include "support/http_answers.h"
#include "support/http_server.h"
#include "util/encoding.h"
#include "util/string.h"

namespace {

using namespace std::chrono_literals;
using api::music::AppleMusicAmpApi;
using api::music::AppleMusicWebTokenSource;
using api::music::TrackIdentity;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// Three minutes, the least lifetime a returned token must have left; the "expires too quickly"
// case below gives a token 120 s and fails against it.
constexpr std::chrono::milliseconds min_validity = 180000ms;

// A minimal start page with one module script tag in the attribute order that
// find_index_script_path accepts.
std::string page_naming(const std::string& script) {
    return "<html><head><script type=\"module\" crossorigin src=\"" + script + "\"></script></head></html>";
}

// Puts `token` in a double-quoted string literal between other statements, where
// find_jwt_with_header looks for it.
std::string script_with(const std::string& token) {
    return "var a=1;const t=\"" + token + "\";export{t};";
}

// iat and exp are seconds since the epoch, as the `at` helper below produces them.
std::string web_player_token(std::int64_t iat, std::int64_t exp) {
    return test::api::make_jwt({{"iss", "ZZ9PLURAL0"}, {"iat", iat}, {"exp", exp}});
}

// Against the fake web player, the token takes three requests: the start page, its redirect target
// and the script it names. Each request carries the server's own base URL as Origin.
TEST(AppleMusicWebTokenSource, FollowsTheStartPageToItsFirstScriptAndKeepsTheTokenWhileItIsValid) {
    test::HttpServer server;
    test::api::AppleWebPlayer player(server);
    AppleMusicWebTokenSource source(server.base_url());

    const auto token = source.get_access_token(min_validity);
    EXPECT_EQ(token->token, player.last_token());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_EQ(requests[0].path, "/");
    EXPECT_EQ(requests[1].path, "/us/browse") << "the redirect of the start page is followed";
    EXPECT_EQ(requests[2].path, test::api::AppleWebPlayer::script_path) << "the first matching script";
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("Origin"), server.base_url());
    }

    // No new request: the cached token still outlives min_validity.
    EXPECT_EQ(source.get_access_token(min_validity), token);
    EXPECT_EQ(server.request_count(), 3U) << "a token valid for a day more is kept";
    // After forget_token the next call fetches again, and the player issues a different token.
    source.forget_token();
    EXPECT_NE(source.get_access_token(min_validity)->token, token->token);
}

TEST(AppleMusicWebTokenSource, RefusesPagesScriptsAndTokensThatDoNotServe) {
    // A fixed instant that the source uses as its clock, so the expected messages can print the
    // claims and the instant exactly.
    const auto now = date::sys_days(date::year(2024) / 5 / 1) + 12h;
    // Claim values in whole seconds offset from the fixed instant; at(100s) therefore appears in
    // its message as 12:01:40.
    const auto at = [&](std::chrono::seconds offset) { return (now + offset).time_since_epoch() / 1s; };
    // The encoded header the token must begin with; the last test decodes it.
    const auto header = api::music::web_player_token_header();
    struct Case {
        const char* name;
        std::string page;
        std::string script;
        std::string expected; // the message, or its start when it ends in "…"
    };
    // The cases fail at successive steps: finding the script, finding the token, decoding it, then
    // checking iat and exp against the clock. In "only the first header counts" the header first
    // appears alone in a string, with no payload after it, so the valid token later in the script
    // is never reached.
    const std::vector<Case> cases = {
        {"no script tag", "<script src=\"/assets/index-1.js\"></script>", "",
         "No matching index script found"},
        {"script of another name", page_naming("/assets/vendor-1.js"), "", "No matching index script found"},
        {"no token", page_naming("/assets/index-1.js"), "var a=1;", "No token found"},
        {"only the first header counts", page_naming("/assets/index-1.js"),
         "x=\"" + header + "\";" + script_with(web_player_token(at(-60s), at(24h))), "No token found"},
        {"payload no JSON", page_naming("/assets/index-1.js"), script_with(header + ".eyJ.c2ln"),
         "Failed to decode JWT: …"},
        {"issued in the future", page_naming("/assets/index-1.js"),
         script_with(web_player_token(at(100s), at(24h))),
         "Issued at lies in the future: 2024-05-01 12:01:40.000000 (2024-05-01 12:00:00.000000)"},
        {"expired", page_naming("/assets/index-1.js"), script_with(web_player_token(at(-2h), at(-1s))),
         "The access token is already expired: 2024-05-01 11:59:59.000000 (2024-05-01 12:00:00.000000)"},
        {"expires too quickly", page_naming("/assets/index-1.js"),
         script_with(web_player_token(at(-60s), at(120s))),
         "The access token expires too quickly: 2024-05-01 12:02:00.000000 (2024-05-01 12:00:00.000000)"},
        {"no iat", page_naming("/assets/index-1.js"), script_with(test::api::make_jwt({{"exp", at(24h)}})),
         "claim not found"},
    };
    // A fresh server and source for each case, the source with default limits and the fixed clock.
    for (const auto& c : cases) {
        test::HttpServer server;
        server.get("/", test::answer(200, c.page, "text/html"));
        server.get("/assets/index-1.js", test::answer(200, c.script, "text/javascript"));
        AppleMusicWebTokenSource source(server.base_url(), AppleMusicWebTokenSource::default_limits(),
                                        [&] { return now; });
        // The message of the api::Error thrown, compared whole, or by its start for a case ending
        // in "…".
        const auto error = test::failure_of<api::Error>([&] { (void)source.get_access_token(min_validity); });
        if (c.expected.ends_with("…")) {
            // "…" takes three bytes in UTF-8, so size() - 3 strips exactly the ellipsis.
            EXPECT_THAT(error, StartsWith(c.expected.substr(0, c.expected.size() - 3))) << c.name;
        } else {
            EXPECT_EQ(error, c.expected) << c.name;
        }
        // The repeated call must make new requests, so no failed result is kept.
        const auto requests = server.request_count();
        (void)test::failure_of([&] { (void)source.get_access_token(min_validity); });
        EXPECT_GT(server.request_count(), requests) << c.name << ": nothing is cached after a failure";
    }
}

// Each request failure names its path. Redirects to another origin are refused, whether the target
// is an absolute or a scheme-relative URL, and a redirect of "/" to itself ends as too many
// redirects.
TEST(AppleMusicWebTokenSource, RequestFailuresNameTheirPath) {
    const std::vector<std::pair<std::function<void(test::HttpServer&)>, std::string>> cases = {
        {[](test::HttpServer& server) { server.get("/", test::answer(404, "missing", "text/html")); },
         "Unexpected status code (/): 404"},
        {[](test::HttpServer& server) {
             server.get("/", test::answer(200, page_naming("/assets/index-1.js"), "text/html"));
             server.get("/assets/index-1.js", test::answer(500, "", "text/plain"));
         },
         "Unexpected status code (/assets/index-1.js): 500"},
        {[](test::HttpServer& server) { server.get("/", test::redirect(302, "https://elsewhere.example/")); },
         "Request failed (/): Redirect to another origin"},
        {[](test::HttpServer& server) { server.get("/", test::redirect(302, "//elsewhere.example/")); },
         "Request failed (/): Redirect to another origin"},
        {[](test::HttpServer& server) { server.get("/", test::redirect(301, "/")); },
         "Request failed (/): Too many redirects"},
    };
    for (const auto& [serve, expected] : cases) {
        test::HttpServer server;
        serve(server);
        AppleMusicWebTokenSource source(server.base_url());
        EXPECT_EQ(test::failure_of<api::Error>([&] { (void)source.get_access_token(min_validity); }),
                  expected);
    }
    // After the prefix comes the HTTP client's own error text, so only the prefix is compared.
    AppleMusicWebTokenSource unreachable("http://127.0.0.1:1");
    EXPECT_THAT(test::failure_of<api::Error>([&] { (void)unreachable.get_access_token(min_validity); }),
                StartsWith("Request failed (/): "));
}

TEST(AppleMusicWebTokenSource, FindsTheScriptAndTheTokenInLongAndOddTexts) {
    using api::music::find_index_script_path;
    // One line of 300 KB that begins like the script tag: a backtracking search recurses once per
    // character of it and overflows the stack.
    const std::string long_line = "<script crossorigin src=\"/assets/index" + std::string(300000, 'a');
    // The real tag on the following line is still found.
    EXPECT_EQ(find_index_script_path(long_line + "\n" + page_naming("/assets/index-9.js")),
              "/assets/index-9.js");
    EXPECT_EQ(find_index_script_path(long_line + ".js\""), std::nullopt) << "longer than any script path";
    // The whitespace between the attributes may include a newline and a tab, and the name after
    // "index" may contain '~' and '.'.
    EXPECT_EQ(find_index_script_path("<script crossorigin\n\t src=\"/assets/index~a.b.js\">"),
              "/assets/index~a.b.js");
    EXPECT_EQ(find_index_script_path(page_naming("/assets/index.js")), std::nullopt) << "no name after index";
    EXPECT_EQ(find_index_script_path(page_naming("/assets/index-1.css")), std::nullopt);
    // Without whitespace between crossorigin and src there is no match.
    EXPECT_EQ(find_index_script_path("<script crossoriginsrc=\"/assets/index-1.js\">"), std::nullopt);
    // '<' and '>' are not accepted within the name.
    EXPECT_EQ(find_index_script_path(page_naming("/assets/index-<x>.js")), std::nullopt);

    using api::music::find_jwt_with_header;
    // The three dot-separated parts may contain '-' and '_'.
    EXPECT_EQ(find_jwt_with_header("a=\"HDR.pay-load_1.sig_2\";", "HDR"), "HDR.pay-load_1.sig_2")
        << "the token ends before the quote";
    // An empty or missing payload or signature part gives an empty result.
    EXPECT_EQ(find_jwt_with_header("HDR.payload.", "HDR"), "");
    EXPECT_EQ(find_jwt_with_header("HDR..sig", "HDR"), "");
    EXPECT_EQ(find_jwt_with_header("HDR.payload", "HDR"), "");
    EXPECT_EQ(find_jwt_with_header("HDR HDR.payload.sig", "HDR"), "") << "only the first occurrence counts";
    // A run of 200000 dots before the header does not prevent the match after it.
    EXPECT_EQ(find_jwt_with_header(std::string(200000, '.') + "HDR.p.s", "HDR"), "HDR.p.s");

    // The header constant is this JSON in base64url form without padding.
    EXPECT_EQ(util::base64_raw_url_decode(api::music::web_player_token_header()),
              R"({"alg":"ES256","typ":"JWT","kid":"WebPlayKid"})");
}

// Each test gets the fake web player and a catalogue search route for any upper-case storefront.
class AppleMusicAmpApiTest : public testing::Test {
protected:
    void SetUp() override {
        server.get("/v1/catalog/[A-Z]+/search",
                   [](const httplib::Request& request, httplib::Response& response) {
                       // Each storefront links into its own region.
                       auto answer = test::api::fixture("apple_music/search.json");
                       // request.path is "/v1/catalog/XX/search". "/v1/catalog/" is 12 characters,
                       // so substr(12, 2) is the storefront, e.g. "DE".
                       const auto region = "music.apple.com/" + request.path.substr(12, 2) + "/";
                       for (auto at = answer.find("music.apple.com/us/"); at != std::string::npos;
                            at = answer.find("music.apple.com/us/", at + 1)) {
                           // "music.apple.com/de/" has the same 19 characters as
                           // "music.apple.com/us/", so replacing region.size() bytes swaps only
                           // the region, and a US search keeps the fixture as it is.
                           answer.replace(at, region.size(), util::string::as_lower(region));
                       }
                       response.set_content(answer, "application/json;charset=utf-8");
                   });
    }

    test::HttpServer server;
    test::api::AppleWebPlayer player{server};
    // Title, artist and album, as the search term and the error text below show them.
    const TrackIdentity identity{"Harbour Lights", "Mira Sol", "Paper Lanterns"};
};

// Requests 0 to 2 fetch the token from the web player; requests 3 and 4 are the two searches.
TEST_F(AppleMusicAmpApiTest, SearchesTheStorefrontWithTheWebPlayersToken) {
    AppleMusicAmpApi client(server.base_url(), server.base_url());
    client.set_user_agent("Corvala/2.3.2 (test)");
    (void)client.search(identity);
    client.set_country("DE");
    (void)client.search(identity);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 5U);
    // The term is "artist - title" percent-encoded, the parameters are in alphabetical order, and
    // the limit is 11.
    EXPECT_EQ(requests[3].target,
              "/v1/catalog/US/search?extend=editorialVideo&include[songs]=albums%2Cartists"
              "&limit=11&term=Mira%20Sol%20-%20Harbour%20Lights&types=songs");
    // set_country changes only the storefront in the path.
    EXPECT_EQ(requests[4].path, "/v1/catalog/DE/search");
    for (const auto index : {3, 4}) {
        const auto& request = requests[index];
        EXPECT_EQ(request.header("Authorization"), "Bearer " + player.last_token());
        EXPECT_EQ(request.header("Origin"), server.base_url());
        EXPECT_EQ(request.header("Accept"), "application/json");
        EXPECT_EQ(request.header("User-Agent"), "Corvala/2.3.2 (test)");
    }
    EXPECT_EQ(player.issued(), 1) << "one token serves both searches";
}

TEST_F(AppleMusicAmpApiTest, ReadsSongsWithTheirAnimatedCoverAndChoosesTheBestMatch) {
    AppleMusicAmpApi client(server.base_url(), server.base_url());
    const auto result = client.search(identity);

    const auto& tracks = result->tracks();
    ASSERT_EQ(tracks.size(), 3U) << "the music video is skipped";
    const auto& best = result->best_match();
    // best_match returns a reference into tracks, so the address shows which track it chose.
    EXPECT_EQ(&best, &tracks[1]);
    EXPECT_EQ(best.title, "Harbour Lights");
    EXPECT_THAT(best.artists, ElementsAre("Mira Sol", "The Tides"));
    EXPECT_EQ(best.album, "Paper Lanterns");
    const auto& data = best.amend_data;
    EXPECT_THAT(data.additional_artists, ElementsAre("The Tides"));
    EXPECT_FALSE(data.guessed);
    // The region segment is dropped from the URL, so the DE search at the end yields the same URL.
    EXPECT_EQ(data.url, "https://music.apple.com/album/paper-lanterns/1600000000?i=1600000004");
    // 214000 ms is 3 min 34 s.
    EXPECT_EQ(data.duration, 214000);
    ASSERT_EQ(data.album_covers.size(), 7U);
    // Width and height are filled into the cover URL, while {c} stays a placeholder.
    EXPECT_EQ(data.album_covers[0],
              api::music::AlbumCover("https://img.example/lanterns/30x30bb-{c}.jpg", 30));
    EXPECT_EQ(data.album_covers[6],
              api::music::AlbumCover("https://img.example/lanterns/1000x1000bb-{c}.jpg", 1000));
    // Only the album of the song's own name, and its detail video before the square one.
    EXPECT_EQ(
        data.animated_album_covers,
        api::music::AlbumCoverSizes({api::music::AlbumCover("https://video.example/lanterns/detail.m3u8")}));
    EXPECT_EQ(data.animated_format, MediaCoverFormat::M3u8);
    ASSERT_EQ(data.animated_first_frames.size(), 7U);
    EXPECT_EQ(data.animated_first_frames.get(100).url, "https://img.example/lanterns/100x100detail.jpg");

    EXPECT_THAT(tracks[2].artists, ElementsAre("Mira Sol", "Guest Horns")) << "split artist text";
    EXPECT_EQ(tracks[2].amend_data.duration, std::nullopt) << "a fractional duration is none";
    EXPECT_TRUE(tracks[0].amend_data.animated_album_covers.empty());

    client.set_country("DE");
    // The DE answer links to "/de/" but gives the same region-free URL.
    EXPECT_EQ(client.search(identity)->best_match().amend_data.url,
              "https://music.apple.com/album/paper-lanterns/1600000000?i=1600000004");
}

// Without artist relationships, "Tam & Ed Harlow" is split at " & ". The name beyond the
// identity's "Tam" becomes an additional artist.
TEST_F(AppleMusicAmpApiTest, JoinedArtistNamesWithoutArtistRelationshipsAreSeparateArtists) {
    const auto answer = nlohmann::json::parse(R"({"results":{"songs":{"data":[{"id":"2","type":"songs",
        "attributes":{"name":"Bloodlines","albumName":"Bloodlines","artistName":"Tam & Ed Harlow",
        "url":"https://music.apple.com/us/album/bloodlines/1?i=2","durationInMillis":200000,
        "artwork":{"url":"https://img.example/{w}x{h}bb.jpg","width":3000,"height":3000}}}]}}})");
    const auto result = AppleMusicAmpApi::read_answer(answer, TrackIdentity("Bloodlines", "Tam"), {});
    EXPECT_THAT(result->best_match().artists, ElementsAre("Tam", "Ed Harlow"));
    EXPECT_THAT(result->best_match().amend_data.additional_artists, ElementsAre("Ed Harlow"));
}

// Three ways to fail: no songs at all, a song whose artist relationship list is empty, and a song
// without a name, whose JSON access fails with type_error.
TEST_F(AppleMusicAmpApiTest, AnswersWithoutAUsableSongFailTheSearch) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"meta":{}})",
         "None of the tracks suitably match the media: Harbour Lights by Mira Sol on Paper Lanterns"},
        {R"({"results":{"songs":{"data":[{"type":"songs","attributes":{"name":"Harbour Lights",
            "albumName":"Paper Lanterns","artistName":"Mira Sol","url":"https://music.apple.com/us/song/1",
            "artwork":{"url":"https://img.example/{w}x{h}.jpg"}},"relationships":{"artists":{"data":[]}}}]}}})",
         "The track has empty fields"},
        {R"({"results":{"songs":{"data":[{"type":"songs","attributes":{"albumName":"Paper Lanterns"}}]}}})",
         "type_error"},
    };
    AppleMusicAmpApi client(server.base_url(), server.base_url());
    for (const auto& [answer, expected] : cases) {
        // Serves this case's answer on the exact US search path.
        server.get("/v1/catalog/US/search", test::answer(200, answer));
        EXPECT_THAT(test::failure_of([&] { (void)client.search(identity); }), HasSubstr(expected)) << answer;
    }
}

// A 401 fails the search in progress without a retry. The refused token is then dropped, so the
// next search fetches a second one from the player.
TEST_F(AppleMusicAmpApiTest, ARefusedTokenIsReplacedForTheNextSearch) {
    AppleMusicAmpApi client(server.base_url(), server.base_url());
    (void)client.search(identity);
    const auto refused = player.last_token();
    server.get("/v1/catalog/US/search", test::answer(401, R"({"errors":[{"status":"401"}]})"));
    EXPECT_EQ(test::failure_of<api::Error>([&] { (void)client.search(identity); }),
              "Unexpected status code: Expected a 200 code, got 401");
    server.get("/v1/catalog/US/search", test::answer(200, test::api::fixture("apple_music/search.json")));
    (void)client.search(identity);

    EXPECT_EQ(player.issued(), 2);
    const auto requests = server.requests();
    EXPECT_EQ(requests.back().header("Authorization"), "Bearer " + player.last_token());
    EXPECT_NE(player.last_token(), refused);
}

} // namespace
