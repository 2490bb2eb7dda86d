// A track completed from a music service. A copy of the program's bundle whose adapter table names
// mpv by Apple Music's bundle identifier makes the catalogue take mpv for Apple Music, whose tracks the
// iTunes Search API completes; a local TLS server imitates that API. The activity carries the
// service's cover, link button and album; with the service switched off, the next run shows the track
// without asking the server anything.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "program_bundle.h"
#include "support/api/music_services.h"
#include "support/e2e/end_to_end_test.h"
#include "support/http_answers.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using test::e2e::EndToEndTest;

// The program's bundle with mpv in the adapter's table of MPRIS names as Apple Music; returns its
// executable.
std::filesystem::path bundle_taking_mpv_for_apple_music(const std::filesystem::path& folder) {
    const auto contents = test::e2e::copy_program_bundle(folder);
    const auto table_file = contents / "Frameworks/SystemMediaAdapter.framework/Resources/mpris_players.json";
    auto table = nlohmann::json::parse(test::read_file(table_file));
    table["mpv"] = "com.apple.Music";
    std::ofstream(table_file, std::ios::trunc) << table.dump();
    return contents / "MacOS" / "corvala";
}

// iTunes Search is the service of Apple Music's tracks only while Apple Music's own API is not chosen.
std::string settings_with_itunes(bool on) {
    return R"({"version": 1, "external_services": {"apple_music": false, "itunes": )" +
           std::string(on ? "true" : "false") + "}}";
}

TEST_F(EndToEndTest, AnAppleMusicTrackIsCompletedFromITunesSearchUnlessItIsSwitchedOff) {
    test::HttpServer itunes(test::HttpServer::Transport::Tls);
    itunes.get("/search",
               test::answer(200, test::api::fixture("itunes/search.json"), "text/javascript; charset=utf-8"));
    const auto executable = bundle_taking_mpv_for_apple_music(dir.path());
    const std::map<std::string, std::string> endpoint{{"CORVALA_ENDPOINT_ITUNES", itunes.base_url()}};

    // Without an album: the service's answer names it.
    start_player({{"Harbour Lights", "Mira Sol & The Tides", ""}}, 600);

    auto& first = start_corvala(settings_with_itunes(true), endpoint, returning_user_stats(), executable);
    const auto completed = wait_for_activity_with({R"("details":"Harbour Lights")"}, 0, 60s);
    ASSERT_TRUE(completed) << first.log();
    EXPECT_GE(first.log_count("INFO Using " + itunes.base_url() + " for ITUNES"), 1) << first.log();
    // The recorded answer's best match: its 100 pixel cover, its track page and its album.
    const auto& activity = (*completed)["activity"];
    EXPECT_EQ(activity["assets"].value("large_image", ""), "https://img.example/lanterns/100x100bb.jpg")
        << activity;
    EXPECT_THAT(activity.dump(), testing::HasSubstr("Paper Lanterns"));
    // arrpc passes the buttons on as Discord's clients receive them: labels, and their links apart.
    const auto urls =
        activity.value("metadata", nlohmann::json::object()).value("button_urls", std::vector<std::string>{});
    EXPECT_EQ(urls.size(), activity.value("buttons", nlohmann::json::array()).size()) << activity;
    EXPECT_THAT(
        urls, testing::Contains("https://music.apple.com/album/paper-lanterns/1600000000?i=1600000004&uo=4"))
        << activity;
    const auto requests = itunes.requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const auto& request) {
        return request.path == "/search" && !request.params.empty();
    })) << "the server saw no search";
    EXPECT_EQ(stop_corvala(), 0) << first.log();

    // Switched off: the track is shown as mpv reports it, and the server hears nothing.
    const auto seen = discord->events().size();
    auto& second = start_corvala(settings_with_itunes(false), endpoint, returning_user_stats(), executable);
    const auto plain = wait_for_activity_with({R"("details":"Harbour Lights")"}, seen, 60s);
    ASSERT_TRUE(plain) << second.log();
    EXPECT_THAT(plain->dump(), testing::Not(testing::HasSubstr("img.example")));
    EXPECT_EQ(itunes.request_count(), requests.size()) << "a request reached the switched-off service";
    EXPECT_EQ(stop_corvala(), 0) << second.log();
}

// The player names the artist one way, the service's songs of that title are by others: by someone
// whose name is written in the same letters (or holds the player's artist in a longer name), or by
// the same band written in Japanese, or by the same singer with a letter that the player writes
// without its stroke.
TEST_F(EndToEndTest, AStrangersSongOfTheSameTitleIsNotSharedButTheBandWrittenOtherwiseIs) {
    test::HttpServer itunes(test::HttpServer::Transport::Tls);
    itunes.get("/search", test::answer(200, test::api::fixture("itunes/same_title_search.json"),
                                       "text/javascript; charset=utf-8"));
    const auto executable = bundle_taking_mpv_for_apple_music(dir.path());
    auto& mpv = start_player({{"Nocturne", "Ellis Garnet", ""},
                              {"Yoru", "Aoi Hoshino", ""},
                              {"Pink Moon", "Drake", ""},
                              {"Nie ma fal", "Dawid Podsiadlo", ""}},
                             600);
    auto& program =
        start_corvala(settings_with_itunes(true), {{"CORVALA_ENDPOINT_ITUNES", itunes.base_url()}},
                      returning_user_stats(), executable);

    // Another artist's cover, link and album would be on the activity: the track is shared as mpv
    // reports it, once the lookup has ended ("Found: " or "Not found: ").
    ASSERT_TRUE(
        test::wait_until([&] { return program.log_count("ound: Nocturne by Ellis Garnet") > 0; }, 60s))
        << program.log();
    EXPECT_EQ(program.log_count("MusicApiAmender: Found: Nocturne"), 0) << program.log();
    const auto plain = wait_for_activity_with({R"("details":"Nocturne")", "Ellis Garnet"}, 0, 60s);
    ASSERT_TRUE(plain) << program.log();
    EXPECT_THAT(plain->dump(), testing::Not(testing::HasSubstr("img.example"))) << *plain;

    // The band in Japanese: the song is completed, and its Japanese name is no second artist.
    const auto seen = discord->events().size();
    ASSERT_TRUE(mpv.command({"playlist-next"}));
    const auto completed = wait_for_activity_with({R"("details":"Yoru")", "Hoshizora"}, seen, 60s);
    ASSERT_TRUE(completed) << program.log();
    EXPECT_EQ((*completed)["activity"]["assets"].value("large_image", ""),
              "https://img.example/hoshizora/100x100bb.jpg")
        << *completed;
    EXPECT_THAT(completed->dump(), testing::HasSubstr("Aoi Hoshino"));
    EXPECT_THAT(completed->dump(), testing::Not(testing::HasSubstr("星野葵"))) << *completed;

    // A longer name is another artist.
    auto seen_before = discord->events().size();
    ASSERT_TRUE(mpv.command({"playlist-next"}));
    ASSERT_TRUE(test::wait_until([&] { return program.log_count("ound: Pink Moon by Drake") > 0; }, 60s))
        << program.log();
    EXPECT_EQ(program.log_count("MusicApiAmender: Found: Pink Moon"), 0) << program.log();
    const auto drake = wait_for_activity_with({R"("details":"Pink Moon")", "Drake"}, seen_before, 60s);
    ASSERT_TRUE(drake) << program.log();
    EXPECT_THAT(drake->dump(), testing::Not(testing::HasSubstr("img.example"))) << *drake;

    // The singer's "ł" written as "l": the song is completed.
    seen_before = discord->events().size();
    ASSERT_TRUE(mpv.command({"playlist-next"}));
    const auto plain_letter =
        wait_for_activity_with({R"("details":"Nie ma fal")", "Małomiasteczkowy"}, seen_before, 60s);
    ASSERT_TRUE(plain_letter) << program.log();
    EXPECT_EQ((*plain_letter)["activity"]["assets"].value("large_image", ""),
              "https://img.example/malomiasteczkowy/100x100bb.jpg")
        << *plain_letter;
    EXPECT_EQ(stop_corvala(), 0) << program.log();
    for (const auto& event : discord->events()) {
        EXPECT_THAT(event.dump(), testing::Not(testing::HasSubstr("Time In"))) << event;
        EXPECT_THAT(event.dump(), testing::Not(testing::HasSubstr("Lou Dalloway"))) << event;
        EXPECT_THAT(event.dump(), testing::Not(testing::HasSubstr("Nick Drake"))) << event;
    }
}

} // namespace
