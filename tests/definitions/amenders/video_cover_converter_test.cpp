/*
 * Tests the amender that turns an animated video cover into a GIF through a converter service,
 * which here is a local HTTP server answering on /video/token. Each test builds an amender around
 * a memoized converter pointed at that server. It then runs the amender on one media item or
 * inside a pipeline harness, and checks the item's cover fields, the captured log and the requests
 * the server received. The fixture's server and gate last for the whole test, so a test can change
 * or hold the service's answer before the next conversion.
 */
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/error.h"
#include "api/video/memoized_video_converter.h"
#include "definitions/amenders/video_cover_converter.h"
#include "pipeline/pipeline_media.h"
#include "support/failure.h"
#include "support/http_answers.h"
#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/pipeline/harness.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using definitions::Amenders;
using definitions::amenders::VideoCoverConverter;
using test::pipeline::TestConsumers;

// The https URL the fake service answers with in SetUp; a converted video must end up with exactly
// this URL, in GIF format.
constexpr const char* converted_gif = "https://cdn.example/converted.gif";

// Builds a playing item whose still cover is fixed, so tests can check that only the animated
// cover is replaced and the still cover never is.
std::shared_ptr<Media> media_with(std::optional<MediaCoverUrl> animated,
                                  std::optional<std::string> first_frame = std::nullopt) {
    const media::MediaSource source(media::MediaPlayer(MediaInterface::MacMediaRemote, "com.apple.Music"));
    auto media = std::make_shared<Media>(source, MediaMetadata("Song", "Artist", "Album"), true, 180000);
    media->cover_url = MediaCoverUrl("https://img.example/still.jpg", "Album");
    media->animated_cover_url = std::move(animated);
    media->animated_cover_first_frame_url = std::move(first_frame);
    return media;
}

// Uses the same "Album" as media_with, so a whole MediaCoverUrl can be compared for equality.
MediaCoverUrl video(const std::string& url, MediaCoverFormat format) {
    return MediaCoverUrl(url, "Album", format);
}

class VideoCoverConverterTest : public testing::Test {
protected:
    void SetUp() override {
        // Registers the successful answer; tests that call server.get again for this route rely on
        // the new answer taking its place for later requests.
        server.get("/video/token", test::answer(200, std::string(R"({"url":")") + converted_gif + "\"}"));
    }

    // Each call makes a fresh converter with its own memo, which keeps converted URLs for 30000
    // ms; conversions made through one amender share that memo.
    std::shared_ptr<VideoCoverConverter> make_amender() {
        return std::make_shared<VideoCoverConverter>(
            Amenders::VideoCoverConverter,
            std::make_unique<api::video::MemoizedVideoConverter>("user", "pass", 30000ms, server.base_url()),
            MediaCoverFormat::Gif);
    }

    // Runs the amender on its own element; returns the media as amended.
    static std::shared_ptr<Media> amend(VideoCoverConverter& amender, std::shared_ptr<Media> media) {
        // The element holds the same shared media, so amend returns the very object the amender
        // changed in place; no player is attached.
        pipeline::PipelineMedia element(std::make_shared<test::pipeline::FakeOrigin>(), media, nullptr);
        EXPECT_TRUE(amender.execute(element));
        return media;
    }

    test::Gate gate;
    test::HttpServer server;
};

TEST_F(VideoCoverConverterTest, CoversItCannotOrNeedNotConvertStayAsTheyAre) {
    struct Case {
        const char* name;
        std::optional<MediaCoverUrl> animated;
        std::string log_line; // empty: nothing logged
    };
    const std::vector<Case> cases = {
        {"no animated cover", std::nullopt, ""},
        {"already a GIF", video("https://cdn.example/a.gif", MediaCoverFormat::Gif), ""},
        {"a still image", video("https://img.example/a.jpg", MediaCoverFormat::Unspecified),
         "WARNING VideoCoverConverter: Unsupported input media cover format: 0"},
    };
    // One amender serves every case; no case should reach the server, and the request count at the
    // end checks this.
    const auto amender = make_amender();
    for (const auto& c : cases) {
        // A new capture per case keeps one case's log line from satisfying the next case's check.
        test::LogCapture log;
        const auto media = amend(*amender, media_with(c.animated));
        EXPECT_EQ(media->animated_cover_url, c.animated) << c.name;
        if (c.log_line.empty()) {
            EXPECT_EQ(log.text(), "") << c.name;
        } else {
            EXPECT_TRUE(log.contains(c.log_line)) << c.name << "\n" << log.text();
        }
    }
    // Zero requests means that even the still image, which is logged as unsupported, never reaches
    // the service.
    EXPECT_EQ(server.request_count(), 0U);
}

TEST_F(VideoCoverConverterTest, VideosBecomeTheServicesGifOncePerVideo) {
    const auto amender = make_amender();
    test::LogCapture log;
    const auto mp4 = amend(*amender, media_with(video("https://v.example/a.mp4", MediaCoverFormat::Mp4),
                                                "https://img.example/frame.jpg"));
    // The format changes from Mp4 to Gif together with the URL.
    EXPECT_EQ(mp4->animated_cover_url, MediaCoverUrl(converted_gif, "Album", MediaCoverFormat::Gif));
    EXPECT_EQ(mp4->animated_cover_first_frame_url, "https://img.example/frame.jpg");
    EXPECT_EQ(mp4->cover_url, MediaCoverUrl("https://img.example/still.jpg", "Album"));
    EXPECT_TRUE(log.contains("INFO VideoCoverConverter: Converted video URL"));
    // The exact target pins the whole query: the first frame goes into fr0 and the video into url,
    // both percent-encoded, and the parameters are in alphabetical order.
    EXPECT_EQ(server.requests().at(0).target,
              "/video/token?fr0=https%3A%2F%2Fimg.example%2Fframe.jpg&ifm=mp4&ofm=gif&ofr=24&osz=80"
              "&out_gif_colors=64&pre=true&url=https%3A%2F%2Fv.example%2Fa.mp4");

    (void)amend(*amender, media_with(video("https://v.example/a.mp4", MediaCoverFormat::Mp4),
                                     "https://img.example/frame.jpg"));
    // The repeat sends no request because the memo still holds the first answer.
    EXPECT_EQ(server.request_count(), 1U) << "the same video within 30 s is converted once";

    // An HLS video without a first frame; its request is the second the server sees, which also
    // confirms that the repeat above sent none.
    const auto hls = amend(*amender, media_with(video("https://v.example/b.m3u8", MediaCoverFormat::M3u8)));
    EXPECT_EQ(hls->animated_cover_url->format, MediaCoverFormat::Gif);
    EXPECT_THAT(server.requests().at(1).target, testing::HasSubstr("ifm=m3u8"));
    // With no first-frame URL, the fr0 parameter is left out entirely.
    EXPECT_THAT(server.requests().at(1).target, testing::Not(testing::HasSubstr("fr0=")));
}

TEST_F(VideoCoverConverterTest, FailuresAndUnsafeAnswersLeaveTheVideo) {
    const auto amender = make_amender();
    const auto original = video("https://v.example/a.mp4", MediaCoverFormat::Mp4);

    // A 500 makes the converter throw api::Error out of execute, and the media keeps its video
    // cover.
    server.get("/video/token", test::answer(500, "{}"));
    const auto failed = media_with(original);
    pipeline::PipelineMedia element(std::make_shared<test::pipeline::FakeOrigin>(), failed, nullptr);
    EXPECT_EQ(test::failure_of<api::Error>([&] { amender->execute(element); }),
              "Unexpected status code: Expected a 200 code, got 500");
    EXPECT_EQ(failed->animated_cover_url, original);

    // The same video is asked for again; the test relies on the failed conversion not being
    // memoized, since this answer must be seen.
    server.get("/video/token", test::answer(200, R"({"url":"http://cdn.example/plain.gif"})"));
    test::LogCapture log;
    // An answer that is not https is dropped with a warning, and the video cover stays.
    EXPECT_EQ(amend(*amender, media_with(original))->animated_cover_url, original);
    EXPECT_TRUE(log.contains("WARNING VideoCoverConverter: Dropped a converted URL that is not an https URL: "
                             "http://cdn.example/plain.gif"));
}

// Runs the amender through the pipeline, then deactivates the pipeline while a conversion is
// blocked at the server.
TEST_F(VideoCoverConverterTest, RunsInThePipelineAndItsTeardownEndsAConversionInFlight) {
    test::pipeline::Harness h;
    h.pipeline->add_amender(make_amender());
    // The consumer selects only the converter, so what it receives shows the converter's work
    // alone.
    const auto consumer =
        h.add_consumer(TestConsumers::First, {pipeline::AmenderSelectionInfo(Amenders::VideoCoverConverter)});
    h.use_comparators();
    h.start();
    h.report({media_with(video("https://v.example/a.mp4", MediaCoverFormat::Mp4))});
    ASSERT_TRUE(test::wait_until([&] { return !consumer->received().empty(); }));
    EXPECT_EQ(consumer->received().back()->animated_cover_url,
              MediaCoverUrl(converted_gif, "Album", MediaCoverFormat::Gif));

    // The gate holds this answer back until gate.open, so the conversion stays in flight.
    server.get("/video/token", gate.hold(test::answer(200, R"({"url":"https://cdn.example/late.gif"})")));
    test::LogCapture log;
    h.report({media_with(video("https://v.example/slow.mp4", MediaCoverFormat::Mp4))});
    // Waiting for the request to arrive makes sure deactivation happens while the conversion is
    // still running.
    ASSERT_TRUE(gate.wait_arrivals(1));
    test::within_watchdog(
        "deactivating the pipeline during a conversion", [&] { h.pipeline->active(false); }, 3s);
    gate.open();
    // Opening the gate afterwards lets the held request finish; that late finish must not surface
    // as an exception from a hook.
    EXPECT_FALSE(log.contains("Exception in hook method")) << log.text();
}

// Both constructions ask for Mp4, and the first one reports the null converter, so the null check
// runs before the target check.
TEST(VideoCoverConverter, RefusesAMissingConverterAndOtherTargets) {
    EXPECT_EQ(test::failure_of<std::invalid_argument>(
                  [] { VideoCoverConverter(Amenders::VideoCoverConverter, nullptr, MediaCoverFormat::Mp4); }),
              "the converter may not be null");
    EXPECT_EQ(test::failure_of<std::invalid_argument>([] {
                  VideoCoverConverter(Amenders::VideoCoverConverter,
                                      std::make_unique<api::video::VideoConverter>("u", "p"),
                                      MediaCoverFormat::Mp4);
              }),
              "unsupported target format");
}

} // namespace
