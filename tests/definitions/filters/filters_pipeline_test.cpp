#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "definitions/filters/modifier_fixture.h"
#include "support/pipeline/harness.h"
#include "support/wait.h"

namespace {

using namespace test::modifiers;
using test::pipeline::FakeConsumer;
using test::pipeline::TestConsumers;

// Shares every player but one.
class AllButOnePolicy final : public MediaSharingPolicy {
public:
    bool can_share_player(const media::MediaPlayerIdentifier& player) override {
        return player.id != "org.example.private";
    }
};

bool received(const FakeConsumer& consumer, const std::string& title) {
    const auto titles = consumer.received_titles();
    return std::find(titles.begin(), titles.end(), title) != titles.end();
}

// The filters as the application registers them: the global ones drop for every consumer, the
// sharing filter only for the consumer it is registered for.
TEST(FiltersPipelineTest, GlobalFiltersDropForAllConsumersAndTheSharingFilterForItsOwn) {
    test::pipeline::Harness harness({}, make_players());
    const auto discord = harness.add_consumer(TestConsumers::First);
    const auto other = harness.add_consumer(TestConsumers::Second);
    insert_modifiers(*harness.pipeline, discord, std::make_shared<AllButOnePolicy>());
    harness.start();

    // Candidates reach a consumer in title order: "~end" comes last in every run.
    harness.report({
        make_media(spotify_bundle, {"Advertisement", "Brand", std::nullopt, 30000}),
        make_media(tidal_bundle, {"Home - TIDAL"}),
        make_media("org.example.private", {"Private", "Artist"}),
        make_media("org.example.public", {"Public", "Artist"}),
        make_media("org.example.last", {"~end", "Artist"}),
    });
    ASSERT_TRUE(test::wait_until([&] { return received(*discord, "~end") && received(*other, "~end"); }));

    const std::vector<std::string> shared{"Public", "~end"};
    const std::vector<std::string> all{"Private", "Public", "~end"};
    EXPECT_EQ(discord->received_titles(), shared);
    EXPECT_EQ(other->received_titles(), all);
}

} // namespace
