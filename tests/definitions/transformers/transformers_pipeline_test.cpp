#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "definitions/filters/modifier_fixture.h"
#include "definitions/hook_ids.h"
#include "support/pipeline/harness.h"
#include "support/wait.h"

namespace {

using namespace test::modifiers;
using definitions::Transformers;
using test::pipeline::FakeConsumer;
using test::pipeline::TestConsumers;

class TransformersPipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        consumer = harness.add_consumer(TestConsumers::First);
        insert_modifiers(*harness.pipeline, consumer, nullptr);
    }

    // Reports the track and waits until the consumer has received it (known by its title).
    std::shared_ptr<const Media> pass(const Track& track) {
        harness.report({make_media(apple_music_bundle, track)});
        std::shared_ptr<const Media> found;
        test::wait_until([&] {
            const auto received = consumer->received();
            if (!received.empty() && received.back()->metadata.title == track.title) {
                found = received.back();
            }
            return found != nullptr;
        });
        return found;
    }

    test::pipeline::Harness harness{{}, make_players()};
    std::shared_ptr<FakeConsumer> consumer;
};

// Stations are anonymised before the artist text is split, and the split follows its switch.
TEST_F(TransformersPipelineTest, StationsAreRemovedBeforeTheArtistIsSplit) {
    harness.start();
    const auto split = pass({"Song", "Artist — Album — Estación de Ana"});
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split->metadata.artist, "Artist");
    EXPECT_EQ(split->metadata.album, "Album");

    harness.pipeline->global_hook_state(Transformers::AppleMusicSplitAlbumArtist, false);
    const auto joined = pass({"Another song", "Artist — Album — Estación de Ana"});
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(joined->metadata.artist, "Artist — Album");
    EXPECT_EQ(joined->metadata.album, std::nullopt);
}

// Texts from players are matched without backtracking: long album and artist texts, which a
// backtracking matcher recurses through once per byte (exhausting the loop thread's stack) or tries
// in ever more ways (for minutes), pass the pipeline at once.
TEST_F(TransformersPipelineTest, LongPlayerTextsPassWithoutStallingTheLoop) {
    const std::string long_name(100 * 1024, 'x');
    std::string dashes;
    while (dashes.size() < 100 * 1024) {
        dashes += "a — ";
    }
    struct Case {
        Track track;
        std::optional<std::string> artist;
        std::optional<std::string> album;
    };
    const std::vector<Case> cases{
        {{"Long album", "Artist", long_name + " — Anna’s Station"}, "Artist", long_name},
        {{"Long artist", long_name + " — Album — Estación de Ana"}, long_name, "Album"},
        {{"Dashes without station", "Artist", dashes}, "Artist", dashes},
        {{"Dashes before a station", "Artist", dashes + "Anna’s Station"}, "Artist", "a"},
    };
    harness.start();
    test::within_watchdog("running the pipeline over long player texts", [&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.track.title);
            const auto media = pass(c.track);
            ASSERT_NE(media, nullptr);
            EXPECT_EQ(media->metadata.artist, c.artist);
            EXPECT_EQ(media->metadata.album, c.album);
        }
    });
}

} // namespace
