/*
 * Checks the video converter client. It sends ConversionParameters as a GET to /video/token with
 * the query keys in alphabetical order and basic authentication, and reads "url" from the JSON
 * answer. The memoized variant keeps each answer per parameter set for a lifetime measured by an
 * injected clock, and keeps no failures.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/error.h"
#include "api/video/memoized_video_converter.h"
#include "support/failure.h"
#include "support/http_answers.h"
#include "support/http_server.h"
#include "util/encoding.h"

namespace {

using namespace std::chrono_literals;
using api::video::ConversionParameters;
using api::video::InputFormat;
using api::video::OutputFormat;

// MP4-to-GIF defaults; every other parameter keeps its default value.
ConversionParameters mp4_to_gif(std::string url = "https://video.example/cover.mp4") {
    ConversionParameters parameters;
    parameters.url = std::move(url);
    parameters.input_format = InputFormat::mp4;
    parameters.output_format = OutputFormat::gif;
    return parameters;
}

class VideoConverterTest : public testing::Test {
protected:
    void SetUp() override {
        server.get("/video/token", test::answer(200, R"({"url":"https://cdn.example/c.gif","ttl":30})"));
    }

    // The target of the request at this index; at() throws if fewer requests were made.
    std::string target(std::size_t index = 0) const { return server.requests().at(index).target; }

    test::HttpServer server;
};

TEST_F(VideoConverterTest, TheRequestCarriesItsParametersInKeyOrderWithTheServiceLogin) {
    api::video::VideoConverter converter("video-user", "video-pass", server.base_url());
    EXPECT_EQ(converter.get(mp4_to_gif()), "https://cdn.example/c.gif");
    // The keys come in alphabetical order (ifm, ofm, url), with the video URL percent-encoded.
    EXPECT_EQ(target(), "/video/token?ifm=mp4&ofm=gif&url=https%3A%2F%2Fvideo.example%2Fcover.mp4");
    const auto request = server.requests().front();
    EXPECT_EQ(request.header("Authorization"), "Basic " + util::base64_encode("video-user:video-pass"));
    EXPECT_EQ(request.header("Accept"), "application/json");

    auto all = mp4_to_gif("https://video.example/master.m3u8");
    all.input_format = InputFormat::m3u8;
    all.output_size = 80;
    all.output_frame_rate = 24;
    all.gif_colors = 64;
    all.pre = false;
    all.first_frame = "https://img.example/frame.jpg";
    (void)converter.get(all);
    // Each optional field adds its own key: first_frame as fr0, frame rate as ofr, size as osz,
    // out_gif_colors and pre. All stay in alphabetical order.
    EXPECT_EQ(target(1),
              "/video/token?fr0=https%3A%2F%2Fimg.example%2Fframe.jpg&ifm=m3u8&ofm=gif&ofr=24&osz=80"
              "&out_gif_colors=64&pre=false&url=https%3A%2F%2Fvideo.example%2Fmaster.m3u8");
}

TEST_F(VideoConverterTest, InvalidFormatsFailBeforeAnyRequestAndAnswersAreChecked) {
    api::video::VideoConverter converter("u", "p", server.base_url());
    ConversionParameters none;
    none.url = "https://video.example/x.mp4";
    // The input format is checked before the output format, and both are checked before any
    // request is sent.
    EXPECT_EQ(test::failure_of<api::Error>([&] { (void)converter.get(none); }), "Invalid input format");
    none.input_format = InputFormat::mp4;
    EXPECT_EQ(test::failure_of<api::Error>([&] { (void)converter.get(none); }), "Invalid output format");
    EXPECT_EQ(server.request_count(), 0U);

    // An empty url is returned as it is, a missing "url" key throws a type_error, and a status
    // other than 200 throws the status message.
    server.get("/video/token", test::answer(200, R"({"url":""})"));
    EXPECT_EQ(converter.get(mp4_to_gif()), "");
    server.get("/video/token", test::answer(200, R"({"link":"https://cdn.example/c.gif"})"));
    EXPECT_THAT(test::failure_of([&] { (void)converter.get(mp4_to_gif()); }),
                testing::HasSubstr("type_error"));
    server.get("/video/token", test::answer(403, R"({"error":"forbidden"})"));
    EXPECT_EQ(test::failure_of([&] { (void)converter.get(mp4_to_gif()); }),
              "Unexpected status code: Expected a 200 code, got 403");
}

TEST_F(VideoConverterTest, TheMemoAsksOncePerParametersWithinItsLifetime) {
    // The clock starts an hour past its epoch. The lambda captures now by reference, so advancing
    // now moves the converter's time.
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    api::video::MemoizedVideoConverter converter("u", "p", 30000ms, server.base_url(), {},
                                                 [&] { return now; });
    auto with_pre = mp4_to_gif();
    with_pre.pre = true;
    auto with_frame = mp4_to_gif();
    with_frame.first_frame = "https://img.example/frame.jpg";

    (void)converter.get(mp4_to_gif());
    (void)converter.get(mp4_to_gif());
    // Identical parameters are served from the memo the second time.
    EXPECT_EQ(server.request_count(), 1U);
    (void)converter.get(with_pre);
    (void)converter.get(with_frame);
    // A changed pre or first_frame makes a different key, so each costs a request.
    EXPECT_EQ(server.request_count(), 3U);
    // 30001 ms is past the 30000 ms lifetime, so the next call asks again.
    now += 30001ms;
    (void)converter.get(mp4_to_gif());
    EXPECT_EQ(server.request_count(), 4U);

    server.get("/video/token", test::answer(500, "{}"));
    auto other = mp4_to_gif("https://video.example/other.mp4");
    EXPECT_THROW((void)converter.get(other), api::Error);
    EXPECT_THROW((void)converter.get(other), api::Error);
    // Both failing calls reach the server: 4 + 2 = 6.
    EXPECT_EQ(server.request_count(), 6U) << "a failure is not kept";
}

} // namespace
