// Imitates the MusicBrainz web service's recording search answer and the cover-art archive's
// release-group answer, which redirects to the archive's own server ("application/json").
#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/legacy/musicbrainz_api.h"
#include "support/api/music_services.h"
#include "support/failure.h"
#include "support/http_answers.h"
#include "support/http_server.h"

namespace {

using namespace std::chrono_literals;
using api::legacy::MemoizedMusicBrainzApi;
using api::legacy::MusicApiQuery;
using api::legacy::MusicBrainzApi;
using api::legacy::MusicBrainzApiException;
using api::legacy::MusicBrainzMediaAmender;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// The largest millisecond count, passed as the amender's timeout; a finite one such as 5000 ms is
// refused further down.
constexpr auto no_limit = std::chrono::milliseconds::max();
// The release-group id in the recordings fixture, used to build the expected cover URL and as the
// text to replace in the path-segment test.
constexpr const char* lanterns_group = "7f3e0b21-0000-4000-8000-00000000lant";

// Builds media from a fixed player source, with the album absent by default.
Media media_of(std::string title, std::optional<std::string> artist, std::optional<std::string> album = {}) {
    const media::MediaSource source(media::MediaPlayer(MediaInterface::MacMediaRemote, "org.example.player"));
    return Media(source, MediaMetadata(std::move(title), std::move(artist), std::move(album)), true, 0);
}

// Two local servers: `server` answers the recording search and redirects every release-group
// request to `archive`, whose index lists one front image with no thumbnails.
class MusicBrainzTest : public testing::Test {
protected:
    void SetUp() override {
        server.get("/ws/2/recording", test::answer(200, test::api::fixture("musicbrainz/recordings.json")));
        server.get("/release-group/.*", test::redirect(307, archive.base_url() + "/release/index.json"));
        archive.get("/release/index.json",
                    test::answer(200, R"({"images":[{"front":true,"thumbnails":{}}]})"));
    }

    // Each call builds a new client with `server` as both base URLs; memoized() wraps the same
    // URLs with a lifetime of 3600000 ms, one hour.
    MusicBrainzApi api() const { return MusicBrainzApi({}, server.base_url(), server.base_url()); }
    std::shared_ptr<MemoizedMusicBrainzApi> memoized() const {
        return std::make_shared<MemoizedMusicBrainzApi>(3600000ms, api::legacy::MusicApiOptions{},
                                                        server.base_url(), server.base_url());
    }

    test::HttpServer archive;
    test::HttpServer server;
};

// Bracketed spans are removed, so "Song (Live) [2020]" leaves "Song" and two spaces, which gives
// three spaces before " AND". In the second query a span holding CR and LF, a lone "]" and a
// newline are all dropped. A missing artist drops the artist clause.
TEST_F(MusicBrainzTest, TheQueryLeavesOutBracketsAndIsSentEncoded) {
    EXPECT_EQ(MusicBrainzApi::query_text({"Song (Live) [2020]", "Artist"}),
              "recording:Song   AND artist:Artist AND status:official");
    EXPECT_EQ(MusicBrainzApi::query_text({"Song (\r\nx) ]\n", std::nullopt}),
              "recording:Song   AND status:official");

    // Title and artist texts that would end the parameter, add one or start a fragment.
    (void)test::failure_of([&] { (void)api().get_recordings({"Harbour & Lights #2", "Mira Sol&limit=1"}); });
    const auto request = server.requests().at(0);
    // Four parameters arrive: fmt, limit, offset and query. The "&" and "#" stayed inside the
    // decoded query value, and the raw target shows them percent-encoded, as in %26.
    EXPECT_EQ(request.params.size(), 4U);
    EXPECT_EQ(request.params.find("query")->second,
              "recording:Harbour & Lights #2 AND artist:Mira Sol&limit=1 AND status:official");
    EXPECT_EQ(request.params.find("limit")->second, "50");
    EXPECT_THAT(request.target,
                StartsWith("/ws/2/recording?fmt=json&limit=50&offset=0&query=recording%3AHarbour%20%26"));
    EXPECT_EQ(request.header("User-Agent"), "Corvala/2.3.2 (app.corvala.desktop; Corvala)");
}

// Only the first max_pattern_input bytes are examined: "Song (" takes 6 of them and the other
// max_pattern_input - 6 are x. The unclosed "(" is dropped and everything past the bound is cut
// off.
TEST_F(MusicBrainzTest, ALongTitleMeetsThePatternOnlyInItsBoundedStart) {
    // An opening bracket and 300 KB without a closing one: the matcher would recurse once per byte.
    const std::string title = "Song (" + std::string(300000, 'x');
    const auto text = MusicBrainzApi::query_text({title, std::nullopt});
    EXPECT_EQ(text, "recording:Song " + std::string(MusicApiQuery::max_pattern_input - 6, 'x') +
                        " AND status:official");
}

// The chosen recording's releases keep only those credited to its own artists, in answer order.
TEST_F(MusicBrainzTest, OnlyTheTopScoresAndReleasesOfTheRecordingsOwnArtistsCount) {
    const auto recording = api().search({"Harbour Lights", "Mira Sol & The Tides", "Paper Lanterns"});
    EXPECT_EQ(recording.at("id"), "a1b2c3d4-0000-4000-8000-000000000001");
    std::vector<std::string> releases;
    for (const auto& release : recording.at("releases")) {
        releases.push_back(release.at("title"));
    }
    EXPECT_THAT(releases, ElementsAre("Paper Lanterns", "Live at the Pier"))
        << "the release credited to another artist is left out";

    // A score of 90 stays out even where it would match best.
    auto answer = nlohmann::json::parse(test::api::fixture("musicbrainz/recordings.json"));
    // This retitled recording is the one with score 90; even with the exact title, read_recordings
    // still picks the first recording.
    answer["recordings"][2]["title"] = "Harbour Lights (Solo)";
    EXPECT_EQ(MusicBrainzApi::read_recordings(answer, {"Harbour Lights (Solo)", "Mira Sol"}).at("id"),
              "a1b2c3d4-0000-4000-8000-000000000001");
}

// Each failure is a MusicBrainzApiException with the "MusicBrainz API error: " prefix. Failures of
// the request itself also carry the "(RECORDINGS)" tag, while finding nothing or nothing suitable
// does not. Messages are compared exactly, spacing included.
TEST_F(MusicBrainzTest, FailuresCarryThePrefixAndTheRequestsTag) {
    const MusicApiQuery query{"Harbour Lights", "Mira Sol", "Paper Lanterns"};
    const std::vector<std::pair<test::HttpServer::Handler, std::string>> cases = {
        {test::answer(503, R"({"error":"busy"})"),
         "MusicBrainz API error: (RECORDINGS) Invalid status code: Expected 200, got 503"},
        {test::answer(200, "<html></html>", "text/html"),
         "MusicBrainz API error:  (RECORDINGS) Unexpected content type: Got text/html, expected "
         "application/json"},
        {test::answer(200, "", ""),
         "MusicBrainz API error: (RECORDINGS) Response does not have a content type"},
        {test::answer(200, R"({"count":0,"recordings":[]})"),
         "MusicBrainz API error: No tracks found for media: Harbour Lights by Mira Sol on Paper Lanterns"},
        {test::answer(
             200,
             R"({"recordings":[{"title":"Other","artist-credit":[{"name":"Mira Sol"}],"releases":[{"title":"X"}]}]})"),
         "MusicBrainz API error: None of the found tracks suitably match the media: Harbour Lights by Mira "
         "Sol on Paper Lanterns"},
    };
    for (const auto& [answer, expected] : cases) {
        // Re-registering the path makes this case's answer the one served, and each search uses a
        // fresh client.
        server.get("/ws/2/recording", answer);
        EXPECT_EQ(test::failure_of<MusicBrainzApiException>([&] { (void)api().search(query); }), expected);
    }
    // Answers with wrongly typed fields, or that fail to parse, surface as
    // nlohmann::json::exception rather than as MusicBrainzApiException.
    for (const std::string answer :
         {R"({"recordings":[{"title":"Harbour Lights","releases":[{"title":1}]}]})",
          R"({"recordings":["Harbour Lights"]})", "{"}) {
        server.get("/ws/2/recording", test::answer(200, answer));
        EXPECT_THROW((void)api().search(query), nlohmann::json::exception) << answer;
    }
    // Port 1 on the loopback address has no test server, so the request itself fails and carries
    // the request tag.
    MusicBrainzApi unreachable({}, "http://127.0.0.1:1");
    EXPECT_THAT(
        test::failure_of<MusicBrainzApiException>([&] { (void)unreachable.search(query); }),
        StartsWith("MusicBrainz API error: (RECORDINGS) Failed to perform request: Expected Success, got "));
}

// The recording otherwise matches the query. Only its "tags" value holds 200000 nested arrays, and
// the search must end with this message instead of copying it.
TEST_F(MusicBrainzTest, DeeplyNestedAnswersAreRefusedBeforeTheyAreCopied) {
    // Recordings are copied, and a copy recurses once per level of nesting.
    const std::size_t depth = 200000;
    const auto answer =
        R"({"recordings":[{"score":100,"title":"Harbour Lights","artist-credit":[{"name":"Mira Sol"}],)"
        R"("releases":[{"title":"Paper Lanterns"}],"tags":)" +
        std::string(depth, '[') + std::string(depth, ']') + "}]}";
    server.get("/ws/2/recording", test::answer(200, answer));
    EXPECT_EQ(test::failure_of<MusicBrainzApiException>([&] {
                  (void)api().search({"Harbour Lights", "Mira Sol"});
              }),
              "MusicBrainz API error: The answer nests too deeply");
}

// The media names only Mira Sol, so the fixture's other credited artist, The Tides, is reported as
// additional. The cover URL is built from the release group id with a 250 px front image.
TEST_F(MusicBrainzTest, TheAmenderCompletesAlbumCoverArtistsAndDuration) {
    MusicBrainzMediaAmender amender(memoized());
    const auto data = amender.get(media_of("Harbour Lights", "Mira Sol"), no_limit);

    EXPECT_EQ(data->album, "Paper Lanterns") << "the first accepted release";
    EXPECT_TRUE(data->guessed);
    EXPECT_EQ(data->album_covers,
              api::music::AlbumCoverSizes({api::music::AlbumCover(
                  server.base_url() + "/release-group/" + lanterns_group + "/front-250", 250)}));
    EXPECT_THAT(data->additional_artists, ElementsAre("The Tides"));
    EXPECT_EQ(data->duration, 214000);
    EXPECT_EQ(archive.request_count(), 1U) << "the cover-art redirect is followed";

    // The media's own album and cover stay; the search is remembered.
    auto with_cover = media_of("Harbour Lights", "Mira Sol", "Paper Lanterns");
    // Media that already has an album and a cover gets neither filled in.
    with_cover.cover_url =
        MediaCoverUrl("https://img.example/own.jpg", std::nullopt, MediaCoverFormat::Unspecified);
    const auto second = amender.get(with_cover, no_limit);
    EXPECT_EQ(second->album, std::nullopt);
    EXPECT_TRUE(second->album_covers.empty());
    (void)amender.get(media_of("Harbour Lights", "Mira Sol"), no_limit);
    // The second media adds an album, so its query differs and costs a search; the third repeats
    // the first and is served from the memo. Each media without a cover costs a release-group
    // request: search, cover, search, cover gives four.
    EXPECT_EQ(server.requests().size(), 4U)
        << "two searches, and a cover request for each media without a cover";

    // A new search, since the artist text differs; the credit is matched despite the different
    // case and accent, so nothing is additional.
    EXPECT_THAT(amender.get(media_of("Harbour Lights", "Mira Sol & THE TIDÉS"), no_limit)->additional_artists,
                testing::IsEmpty())
        << "the media names every credited artist, in its own spelling";
}

// The group id is replaced by text with slashes, a query and a fragment. It must reach the server
// as one percent-encoded segment. The 404 for it leaves the covers empty while the album is still
// filled.
TEST_F(MusicBrainzTest, TheReleaseGroupIdIsOnePathSegmentAndAFailedCoverOnlyCostsTheCover) {
    auto answer = test::api::fixture("musicbrainz/recordings.json");
    answer.replace(answer.find(lanterns_group), std::string(lanterns_group).size(), "../../ws/2/x?inc=1#y");
    server.get("/ws/2/recording", test::answer(200, answer));
    server.get("/release-group/.*", test::answer(404, R"({"error":"Not Found"})"));
    MusicBrainzMediaAmender amender(memoized());
    const auto data = amender.get(media_of("Harbour Lights", "Mira Sol"), no_limit);

    EXPECT_EQ(server.requests().back().target, "/release-group/..%2F..%2Fws%2F2%2Fx%3Finc%3D1%23y");
    EXPECT_TRUE(data->album_covers.empty());
    EXPECT_EQ(data->album, "Paper Lanterns");
}

// A media without an artist is refused with a message naming it, and a finite timeout throws
// std::runtime_error. Neither sends a request. A null API is refused with std::invalid_argument.
TEST_F(MusicBrainzTest, TheAmenderRefusesWhatItCannotSearch) {
    MusicBrainzMediaAmender amender(memoized());
    EXPECT_EQ(test::failure_of<MusicBrainzApiException>(
                  [&] { (void)amender.get(media_of("Harbour Lights", std::nullopt), no_limit); }),
              "MusicBrainz API error: Cannot search a track without a known artist: Harbour Lights via "
              "org.example.player (org.example.player)");
    EXPECT_EQ(test::failure_of<std::runtime_error>(
                  [&] { (void)amender.get(media_of("Harbour Lights", "Mira Sol"), 5000ms); }),
              "setting the timeout is not yet supported");
    EXPECT_EQ(server.request_count(), 0U);
    EXPECT_THROW(MusicBrainzMediaAmender(nullptr), std::invalid_argument);

    // Each exception keeps its own message behind the common prefix.
    const MusicBrainzApiException first("x");
    const MusicBrainzApiException second("y");
    EXPECT_STREQ(first.what(), "MusicBrainz API error: x");
    EXPECT_STREQ(second.what(), "MusicBrainz API error: y");
}

} // namespace
