/*
 * Tests the music API amender, which looks up the playing track with a music service and applies
 * the album, covers, extra artists and URL it finds to the media. Most tests run it in a pipeline
 * built by AmenderPipeline, with a ScriptedMusicApi whose answer function each test sets. One test
 * uses an HTTP client whose server never answers, and others call execute() directly. Together
 * they cover trimming covers to the preferred sizes, outcomes that leave the media unchanged but
 * still report success, cancelling a slow lookup when settings change, teardown during a lookup,
 * and completions racing the wait.
 */
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/error.h"
#include "api/music/abstract_api.h"
#include "definitions/amenders/music_api_amender.h"
#include "pipeline/pipeline_media.h"
#include "support/api/scripted_music_api.h"
#include "support/failure.h"
#include "support/http_answers.h"
#include "support/log_capture.h"
#include "support/pipeline/harness.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using api::music::AlbumCoverSizes;
using api::music::SearchResult;
using api::music::TrackIdentity;
using api::music::TrackResult;
using definitions::Amenders;
using definitions::amenders::MusicApiAmender;
using definitions::amenders::MusicApiAmenderOptions;
using test::api::ScriptedMusicApi;
using test::pipeline::Harness;
using test::pipeline::TestAmenders;
using test::pipeline::TestConsumers;

// The track the scripted service finds for "Song" by "Artist".
TrackResult found_track() {
    // The cover sizes straddle the preferred size of 100, and the two animated covers carry no
    // sizes, so trimming keeps the first.
    TrackResult track;
    track.title = "Song";
    track.artists = {"Artist", "Guest"};
    track.album = "Album";
    auto& data = track.amend_data;
    data.additional_artists = {"Guest"};
    data.guessed = true;
    data.album = "Album";
    data.album_covers = {
        {"https://img/30", 30}, {"https://img/60", 60}, {"https://img/100", 100}, {"https://img/120", 120}};
    data.animated_album_covers = {{"https://video/first.m3u8"}, {"https://video/second.m3u8"}};
    data.animated_format = MediaCoverFormat::M3u8;
    data.url = "https://service/track/1";
    return track;
}

std::shared_ptr<const Media> song_media() {
    // The lookup is expected to use this title and artist with no album.
    const media::MediaSource source(media::MediaPlayer(MediaInterface::MacMediaRemote, "org.example.player"));
    return std::make_shared<const Media>(source, MediaMetadata("Song", "Artist"), true, 180000);
}

// 100 matches one of found_track's cover sizes exactly; 80 is the preferred size for animated
// covers.
MusicApiAmenderOptions application_options() {
    MusicApiAmenderOptions options;
    options.preferred_album_cover_size = 100;
    options.preferred_animated_cover_size = 80;
    return options;
}

// A pipeline whose one consumer selects the music-service amender for every element.
struct AmenderPipeline {
    explicit AmenderPipeline(std::shared_ptr<api::music::AbstractApi> api) {
        amender = std::make_shared<MusicApiAmender>(Amenders::Tidal, std::move(api));
        amender->set_options(application_options());
        h.pipeline->add_amender(amender);
        // A second test amender exists so that a test can switch another hook off while a lookup
        // runs.
        h.add_amender(TestAmenders::Second);
        consumer =
            h.add_consumer(TestConsumers::First, {pipeline::AmenderSelectionInfo(TestAmenders::First)});
        h.use_comparators();
        h.start();
    }

    // The next media the consumer receives after `count` earlier ones.
    std::shared_ptr<const Media> received(std::size_t count) {
        // Returns the media at index count, or null after a failed wait, which EXPECT_TRUE has
        // already recorded.
        EXPECT_TRUE(test::wait_until([&] { return consumer->received().size() > count; }));
        const auto all = consumer->received();
        return all.size() > count ? all[count] : nullptr;
    }

    Harness h;
    std::shared_ptr<MusicApiAmender> amender;
    std::shared_ptr<test::pipeline::FakeConsumer> consumer;
};

TEST(MusicApiAmender, AFoundTrackIsTrimmedToThePreferredSizesAndApplied) {
    auto api = std::make_shared<ScriptedMusicApi>();
    std::shared_ptr<SearchResult> result = test::api::single_track(found_track());
    api->answer = [&](const TrackIdentity&) { return result; };
    test::LogCapture log;
    AmenderPipeline p(api);
    p.h.report({song_media()});

    const auto media = p.received(0);
    ASSERT_TRUE(media);
    EXPECT_EQ(media->metadata.album, "Album");
    // Of the sizes 30, 60, 100 and 120, the cover at 100 is applied, with the album name carried
    // along.
    EXPECT_EQ(media->cover_url, MediaCoverUrl("https://img/100", "Album"));
    // Only the first animated cover remains, because those covers have no sizes to compare.
    EXPECT_EQ(media->animated_cover_url,
              MediaCoverUrl("https://video/first.m3u8", "Album", MediaCoverFormat::M3u8));
    EXPECT_TRUE(media->cover_url_guessed);
    EXPECT_EQ(media->metadata.additional_artists, (std::vector<std::string>{"Guest"}));
    EXPECT_EQ(media->url, "https://service/track/1");
    EXPECT_TRUE(log.wait_for("INFO MusicApiAmender: Found: Song by Artist"));
    // The trimming works on the result itself, which a memo would hand out again.
    EXPECT_EQ(result->best_match().amend_data.album_covers, (AlbumCoverSizes{{"https://img/100", 100}}));
    EXPECT_EQ(result->best_match().amend_data.animated_album_covers.size(), 1U);
    // The lookup identity comes from the media's title and artist, with no album.
    EXPECT_EQ(api->lookups().at(0).identity, (TrackIdentity{"Song", "Artist", std::nullopt}));
}

TEST(MusicApiAmender, EveryOtherOutcomeLeavesTheMediaAndReportsSuccess) {
    struct Case {
        const char* name;
        ScriptedMusicApi::Answer answer;
        std::vector<std::string> log_lines;
    };
    // The three outcomes are an api::Error, a thrown value that is not a standard exception, and a
    // result holding an empty track. Each leaves the media without album or cover, logs Not found,
    // and never reaches the pipeline's handler for hook exceptions.
    const std::vector<Case> cases = {
        {"no match",
         [](const TrackIdentity& identity) -> std::shared_ptr<SearchResult> {
             throw api::Error("None of the tracks suitably match the media: " + identity.to_string());
         },
         {"ERROR MusicApiAmender: None of the tracks suitably match the media: Song by Artist",
          "INFO MusicApiAmender: Not found: Song by Artist"}},
        {"not a standard exception",
         [](const TrackIdentity&) -> std::shared_ptr<SearchResult> { throw 42; },
         {"ERROR MusicApiAmender: An unknown error occurred",
          "INFO MusicApiAmender: Not found: Song by Artist"}},
        {"an empty result",
         [](const TrackIdentity&) { return test::api::single_track(TrackResult{}); },
         {"INFO MusicApiAmender: Not found: Song by Artist"}},
    };
    for (const auto& c : cases) {
        auto api = std::make_shared<ScriptedMusicApi>();
        api->answer = c.answer;
        test::LogCapture log;
        AmenderPipeline p(api);
        // A follow-up runs only after a successful amender: it proves the success report.
        test::Signal follow_up;
        p.consumer->selections = {
            pipeline::AmenderSelectionInfo(TestAmenders::First, [&](pipeline::PostAmenderSelector& selector) {
                if (selector.success()) {
                    follow_up.notify();
                }
            })};
        p.h.report({song_media()});

        const auto media = p.received(0);
        ASSERT_TRUE(media) << c.name;
        EXPECT_FALSE(media->cover_url) << c.name;
        EXPECT_FALSE(media->metadata.album) << c.name;
        EXPECT_TRUE(follow_up.wait()) << c.name;
        for (const auto& line : c.log_lines) {
            EXPECT_TRUE(log.wait_for(line)) << c.name << ": " << line << "\n" << log.text();
        }
        // No case may log a Found line.
        EXPECT_FALSE(log.contains("Found: ")) << c.name;
        EXPECT_FALSE(log.contains("Exception in hook method")) << c.name;
    }
}

TEST(MusicApiAmender, ASettingsChangeCancelsASlowLookupAndTheNextCallUsesTheNewOptions) {
    auto api = std::make_shared<ScriptedMusicApi>();
    test::Signal first_entered;
    test::Signal release_first;
    std::atomic<int> lookups{0};
    // The first lookup blocks until released while later ones return at once, so the counter tells
    // how many lookups have started.
    api->answer = [&](const TrackIdentity&) {
        if (++lookups == 1) {
            first_entered.notify();
            release_first.wait();
        }
        return test::api::single_track(found_track());
    };
    AmenderPipeline p(api);
    p.h.report({song_media()});
    ASSERT_TRUE(first_entered.wait());

    // The watchdog fails the test if configuring or switching blocks instead of returning.
    test::within_watchdog("a lookup cancelled by a settings change", [&] {
        // Queued now, these jobs run between runs: only once the running call has returned.
        p.h.pipeline->configure_hook<MusicApiAmenderOptions>(
            TestAmenders::First, [](MusicApiAmenderOptions& o) { o.amend_options.guess_album = false; });
        p.h.pipeline->configure_hook<test::pipeline::ConsumerOptions>(TestConsumers::First,
                                                                      [](auto& o) { o.a = 1; });
        // Switching another hook cancels the running ones.
        p.h.pipeline->global_hook_state(TestAmenders::Second, false);
        // The consumer is configured while the first lookup is still blocked, which shows the
        // running call was abandoned rather than waited for.
        EXPECT_TRUE(p.consumer->configured_calls.wait_for(1));
    });
    EXPECT_EQ(lookups.load(), 1) << "the cancelled lookup still runs; the next call waits for it";
    EXPECT_TRUE(p.consumer->received().empty()) << "the cancelled call changed nothing";

    release_first.notify();
    const auto media = p.received(0);
    ASSERT_TRUE(media);
    EXPECT_EQ(media->url, "https://service/track/1");
    // With guess_album off, the same found track applies no album and no cover, but its URL still
    // reaches the media.
    EXPECT_FALSE(media->metadata.album) << "guessing is off for the call after the change";
    EXPECT_FALSE(media->cover_url);
    EXPECT_EQ(lookups.load(), 2);
}

// A music client over a real HTTP connection that never answers.
class SilentServiceApi final : public api::music::AbstractHttpJsonApi {
public:
    explicit SilentServiceApi(const std::string& base_url)
        : AbstractHttpJsonApi(base_url, api::JsonResponseParser(), slow_limits()) {}

    // Notified once a lookup reaches perform(), so the test knows the request is in flight.
    test::Signal requesting;

protected:
    // perform() signals, then blocks in get() until the request is aborted; the throw is reached
    // only if get() returns.
    std::shared_ptr<SearchResult> perform(const TrackIdentity&) override {
        requesting.notify();
        (void)get("/search");
        throw api::Error("unreachable");
    }

private:
    // Longer than any test waits: only an abort ends the request.
    static api::HttpLimits slow_limits() {
        api::HttpLimits limits;
        limits.read_timeout = std::chrono::minutes(1);
        limits.deadline = std::chrono::minutes(1);
        return limits;
    }
};

TEST(MusicApiAmender, TeardownEndsALookupInFlightQuietly) {
    test::SilentServer silent;
    auto api = std::make_shared<SilentServiceApi>(silent.base_url());
    test::LogCapture log;
    auto p = std::make_unique<AmenderPipeline>(api);
    p->h.report({song_media()});
    ASSERT_TRUE(api->requesting.wait());

    // The test drops its own reference, leaving the API to the amender inside the pipeline.
    api.reset();
    test::within_watchdog(
        "destroying the pipeline and its amender", [&] { p.reset(); }, 3s);
    EXPECT_FALSE(log.contains("ERROR")) << log.text();
}

// An element outside a pipeline, for calls that the test makes itself.
std::shared_ptr<pipeline::PipelineMedia> element() {
    // The element holds a fake origin and a mutable copy of the song media, so execute() can
    // change it.
    return std::make_shared<pipeline::PipelineMedia>(std::make_shared<test::pipeline::FakeOrigin>(),
                                                     std::make_shared<Media>(*song_media()), nullptr);
}

TEST(MusicApiAmender, NoCompletionIsMissedBetweenTestAndWait) {
    // Instant lookups finish while the call is between its test and its wait as often as anywhere.
    auto api = std::make_shared<ScriptedMusicApi>();
    api->answer = [](const TrackIdentity&) { return test::api::single_track(found_track()); };
    // Called directly, without a pipeline. If a completion slipped between the check and the wait,
    // execute() would hang and the watchdog would fail the test.
    auto amender = std::make_shared<MusicApiAmender>(Amenders::Deezer, api);
    const test::LogCapture quiet;
    test::within_watchdog("a thousand lookups", [&] {
        for (int i = 0; i < 1000; ++i) {
            auto e = element();
            // Every call must return true and must have applied the found URL.
            EXPECT_TRUE(amender->execute(*e));
            ASSERT_EQ(e->media()->url, "https://service/track/1");
        }
    });
}

TEST(MusicApiAmender, CoverTrimmingAndConstruction) {
    AlbumCoverSizes covers = {{"a", 30}, {"b", 60}, {"c", 100}, {"d", 120}};
    // From the sizes 30, 60, 100 and 120 with 100 preferred, only c at 100 remains.
    MusicApiAmender::retain_closest_album_cover(covers, 100);
    EXPECT_EQ(covers, (AlbumCoverSizes{{"c", 100}}));
    // Without sizes the first entry is kept, and an empty list stays empty.
    AlbumCoverSizes unsized = {{"first"}, {"second"}};
    MusicApiAmender::retain_closest_album_cover(unsized, 80);
    EXPECT_EQ(unsized, (AlbumCoverSizes{{"first"}}));
    AlbumCoverSizes none;
    MusicApiAmender::retain_closest_album_cover(none, 80);
    EXPECT_TRUE(none.empty());

    // A null API is refused in the constructor with a runtime_error.
    EXPECT_EQ(test::failure_of<std::runtime_error>([] { MusicApiAmender(Amenders::Tidal, nullptr); }),
              "The API cannot be null");
}

} // namespace
