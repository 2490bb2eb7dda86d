#include "definitions/origins/applescript_origin_fixture.h"
#include "support/pipeline/harness.h"

namespace {

using namespace test::origins;

using AppleScriptPipelineTest = AppleScriptOriginTest;

// The origin in a real pipeline: what a switched-on player plays reaches a consumer, and tearing the
// pipeline down ends the poll threads.
TEST_F(AppleScriptPipelineTest, PlayedTracksReachAConsumerAndTeardownEndsPolling) {
    players::set_spotify_track(*spotify, {.title = "Song", .artist = "Artist", .duration_seconds = 200});
    spotify->launch(101);
    auto harness = std::make_unique<test::pipeline::Harness>();
    auto consumer = harness->add_consumer(test::pipeline::TestConsumers::First);
    make_origin({10, 10, true}, true);
    harness->pipeline->add_media_origin(origin);
    harness->pipeline->active(true);

    origin->source_state(spotify_id, true);
    ASSERT_TRUE(test::wait_until([&] {
        const auto titles = consumer->received_titles();
        return std::find(titles.begin(), titles.end(), "Song") != titles.end();
    }));
    EXPECT_EQ(consumer->received().back()->player().identifier.id, spotify_id);

    test::within_watchdog("destroying the pipeline", [&] { harness.reset(); });
}

} // namespace
