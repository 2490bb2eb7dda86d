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

} // namespace
