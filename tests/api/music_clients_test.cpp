// What every music-service client must do whatever its service answers: each service's local server
// answers with that service's recorded search answer (see music_service_setups.h), spoiled or slowed
// down as each case needs.
#include <chrono>
#include <future>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/error.h"
#include "api/music/amend_data.h"
#include "api/util.h"
#include "media/media.h"
#include "music_service_setups.h"
#include "support/failure.h"
#include "support/http_answers.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// True when there is no cover, or when its URL passes api::util::is_https_url.
bool https_or_absent(const std::optional<MediaCoverUrl>& cover) {
    return !cover || api::util::is_https_url(cover->url);
}

// Each service's local server returns its recorded answer unchanged, and the best match must carry
// the recorded title and album.
TEST(MusicClients, EveryClientFindsTheRecordedTrack) {
    for (const auto& service : test::api::music_services()) {
        test::HttpServer server;
        service.serve(server, service.answer);
        const auto client = service.make(server.base_url());
        const auto result = client->search(service.identity);
        EXPECT_EQ(result->best_match().title, "Harbour Lights") << service.name;
        EXPECT_EQ(result->best_match().album, "Paper Lanterns") << service.name;
    }
}

TEST(MusicClients, OnlyHttpsAddressesOfAnAnswerReachTheMedia) {
    for (const auto& service : test::api::music_services()) {
        test::HttpServer server;
        service.serve(server, replace_all(service.answer, "https://", "http://"));
        const auto client = service.make(server.base_url());
        const auto result = client->search(service.identity);

        const media::MediaSource source(
            media::MediaPlayer(MediaInterface::MacMediaRemote, "org.example.player"));
        Media media(source,
                    MediaMetadata(service.identity.title, service.identity.artist, service.identity.album),
                    true, 0);
        result->best_match().amend_data.apply(media, {});
        EXPECT_EQ(media.url, std::nullopt) << service.name;
        EXPECT_TRUE(https_or_absent(media.cover_url)) << service.name;
        EXPECT_TRUE(https_or_absent(media.animated_cover_url)) << service.name;
        // TIDAL's cover-art route keeps serving its own unaltered fixture, so a cover may still
        // arrive there.
        if (service.name != "TIDAL") { // whose covers come from the second, untouched answer
            EXPECT_EQ(media.cover_url, std::nullopt) << service.name;
        }
    }
}

// Three spoiled answers per service are tried. Half the recorded answer fails to parse. A JSON
// array of numbers matches no track. The full answer padded with 4096 spaces is over the body
// limit.
TEST(MusicClients, MalformedAndOversizedAnswersFailTheSearch) {
    for (const auto& service : test::api::music_services()) {
        for (const auto& [answer, expected] : std::vector<std::pair<std::string, std::string>>{
                 {service.answer.substr(0, service.answer.size() / 2), "parse_error"},
                 {"[1,2,3]", "None of the tracks suitably match the media: "},
                 {service.answer + std::string(4096, ' '),
                  "Failed to perform request: The response body exceeds"},
             }) {
            test::HttpServer server;
            service.serve(server, answer);
            const auto client = service.make(server.base_url());
            auto limits = client->limits();
            // The limit sits 1024 bytes above the recorded answer. The truncated and array answers
            // fit under it, while the 4096-byte padding pushes the third answer past it.
            limits.max_body_size = service.answer.size() + 1024;
            client->set_limits(limits);
            EXPECT_THAT(test::failure_of([&] { (void)client->search(service.identity); }),
                        HasSubstr(expected))
                << service.name;
        }
    }
}

// The search route is re-registered behind a gate that holds each request. A 300 ms deadline must
// end the first search. Then, with a one-minute deadline, abort() must end a search that is
// waiting on the server. Afterwards the aborted client must keep failing.
TEST(MusicClients, SlowAnswersEndWithTheDeadlineOrWhenTheClientIsAborted) {
    for (const auto& service : test::api::music_services()) {
        test::Gate gate;
        test::HttpServer server;
        service.serve(server, service.answer);
        // Registered after serve() on the same path, this gated route is the one the searches
        // meet, and it answers only once the gate opens.
        server.get(service.search_path, gate.hold(test::answer(200, service.answer, service.content_type)));
        const auto client = service.make(server.base_url());
        auto limits = client->limits();
        limits.deadline = 300ms;
        client->set_limits(limits);

        test::within_watchdog(service.name + ": deadline", [&] {
            EXPECT_THAT(test::failure_of<api::Error>([&] { (void)client->search(service.identity); }),
                        StartsWith("Failed to perform request: No complete response within 300 ms"))
                << service.name;
        });

        limits.deadline = std::chrono::minutes(1);
        client->set_limits(limits);
        auto search = std::async(std::launch::async, [&] {
            return test::failure_of<api::Error>([&] { (void)client->search(service.identity); });
        });
        // The request abandoned at the deadline is still held, so the second arrival is the
        // background search. Waiting for it makes abort() land on a request in flight.
        ASSERT_TRUE(gate.wait_arrivals(2)) << service.name;
        client->abort();
        test::within_watchdog(service.name + ": abort", [&] {
            EXPECT_THAT(search.get(), StartsWith("Failed to perform request: The request was aborted"))
                << service.name;
        });
        EXPECT_THAT(test::failure_of<api::Error>([&] { (void)client->search(service.identity); }),
                    StartsWith("Failed to perform request: The request was aborted"))
            << service.name << ": nothing is sent after an abort";
        // Releases the held handlers before this iteration's server and gate are destroyed.
        gate.open();
    }
}

} // namespace
