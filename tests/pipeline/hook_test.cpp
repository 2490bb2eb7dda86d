/*
 * Tests single hooks and small pipeline parts without running a pipeline. A parameterised table
 * checks when a filter applies to an element, by its player numbers and then its media interfaces.
 * Other tests check that amenders and consumers apply to every element, the argument checks of the
 * Tap and PipelineMedia constructors, and how a consumer's reference handle behaves before, during
 * and after the life of its pipeline.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline/hook.h"
#include "pipeline/pipeline.h"
#include "pipeline/pipeline_media.h"
#include "support/pipeline/fakes.h"

namespace {

using namespace test::pipeline;
using pipeline::Hook;
using pipeline::PipelineMedia;

// Only the id is set, which is all the player-number check uses.
std::shared_ptr<const PlayerInfo> catalogue_entry(const std::string& id) {
    auto info = std::make_shared<PlayerInfo>();
    info->id = id;
    return info;
}

// One row of the table: the filter's interface and player restrictions, the catalogue entry handed
// to the element (null for none), the players of the media's source, and the expected applies()
// result. The name becomes the test name.
struct AppliesCase {
    const char* name;
    Hook::MediaInterfaces interfaces;
    Hook::PlayerNumbers players;
    std::shared_ptr<const PlayerInfo> info;
    std::vector<media::MediaPlayer> source;
    bool applies;
};

class HookApplies : public testing::TestWithParam<AppliesCase> {};

// With no catalogue entry the player restriction is passed, and the interface restriction then
// decides, as the cases in the table show.
TEST_P(HookApplies, FollowsThePlayerThenTheInterfaceRestriction) {
    const auto& c = GetParam();
    FakeFilter filter(TestFilters::First);
    filter.interfaces = c.interfaces;
    filter.players = c.players;
    // Dropping on every call makes execute()'s result show whether the filter was asked at all.
    filter.decide = [](PipelineElement&) { return false; };
    // A copy, so its source can be replaced without touching the shared media.
    auto media = std::make_shared<Media>(*make_media("Song"));
    if (c.source.empty()) {
        // Sources are never empty when built through their constructors; the rule still holds.
        auto source = std::make_shared<media::MediaSource>(*media->source);
        // Clearing a copy of the source gives the player-less source that the last case needs.
        source->players.clear();
        media->source = source;
    } else {
        media->source = std::make_shared<const media::MediaSource>(c.source);
    }
    PipelineMedia element(std::make_shared<FakeOrigin>(), media, c.info);

    EXPECT_EQ(filter.applies(element), c.applies);
    // A filter that does not apply keeps the element without being asked.
    EXPECT_EQ(filter.execute(element), !c.applies);
    // Counts decide calls: one when the filter applies, none otherwise.
    EXPECT_EQ(filter.state.calls.value(), c.applies ? 1 : 0);
}

// Two players on different interfaces, so the interface cases can tell them apart. A source with
// both applies if any one of them matches.
const media::MediaPlayer mac_player(MediaInterface::MacMediaRemote, "com.apple.Music");
const media::MediaPlayer web_player(MediaInterface::WebDomain, "music.example.org");

INSTANTIATE_TEST_SUITE_P(
    Cases, HookApplies,
    testing::Values(
        AppliesCase{"NoRestriction", {}, {}, nullptr, {mac_player}, true},
        AppliesCase{"WellKnownPlayerListed", {}, {8}, catalogue_entry("apple-music"), {mac_player}, true},
        AppliesCase{"WellKnownPlayerNotListed", {}, {3}, catalogue_entry("apple-music"), {mac_player}, false},
        AppliesCase{"NoCatalogueEntryPassesThePlayerTest",
                    Hook::DesktopMediaInterfaces,
                    {3},
                    nullptr,
                    {mac_player},
                    true},
        AppliesCase{"OtherInterface", Hook::WebMediaInterfaces, {}, nullptr, {mac_player}, false},
        AppliesCase{
            "AnyPlayerOfTheSource", Hook::WebMediaInterfaces, {}, nullptr, {mac_player, web_player}, true},
        AppliesCase{"SourceWithoutPlayers", Hook::AllMediaInterfaces, {}, nullptr, {}, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Applies even with a null catalogue entry and no restrictions set.
TEST(Hook, AmendersAndConsumersApplyToEveryElement) {
    FakeAmender amender(TestAmenders::First);
    FakeConsumer consumer(TestConsumers::First);
    PipelineMedia element(std::make_shared<FakeOrigin>(), std::make_shared<Media>(*make_media("Song")),
                          nullptr);
    EXPECT_TRUE(amender.applies(element));
    EXPECT_TRUE(consumer.applies(element));
}

// Default construction is accepted, but passing an empty std::function as the cancel callback is
// refused with std::invalid_argument.
TEST(Hook, RefusesAnEmptyCancelCallback) {
    struct Bare : pipeline::Tap {
        using Tap::Tap;
        std::size_t id() const override { return 0; }
        void operator()(const PipelineElement&) override {}
    };
    EXPECT_NO_THROW(Bare());
    EXPECT_THAT([] { Bare bare{std::function<void()>()}; },
                testing::ThrowsMessage<std::invalid_argument>(
                    testing::StrEq("the cancelled callback must not be null")));
}

// With both arguments null the origin is reported, so it is checked before the media.
TEST(PipelineMedia, RefusesAMissingOriginBeforeAMissingMedia) {
    const auto origin = std::make_shared<FakeOrigin>();
    EXPECT_THAT([] { PipelineMedia(nullptr, nullptr, nullptr); },
                testing::ThrowsMessage<std::invalid_argument>(testing::StrEq("the origin cannot be null")));
    EXPECT_THAT([&] { PipelineMedia(origin, nullptr, nullptr); },
                testing::ThrowsMessage<std::invalid_argument>(testing::StrEq("the media cannot be null")));
}

// Without a pipeline, request_run accepts any id. While attached, ids are checked against the
// pipeline's registered hooks, and after the pipeline is destroyed the handle accepts any id
// again.
TEST(PipelineReferenceHandle, BecomesInertWhenThePipelineIsDestroyed) {
    EXPECT_THAT([] { pipeline::PipelineReferenceHandle(nullptr); },
                testing::ThrowsMessage<std::invalid_argument>(testing::StrEq("the pipeline cannot be null")));

    auto consumer = std::make_shared<FakeConsumer>(TestConsumers::First);
    EXPECT_FALSE(consumer->attached());
    EXPECT_NO_THROW(consumer->request_run({0}));
    {
        // The pipeline lives only in this block, so leaving it destroys the pipeline and detaches
        // the consumer.
        pipeline::Pipeline pipeline(nullptr, {});
        pipeline.add_consumer(consumer);
        EXPECT_TRUE(consumer->attached());
        EXPECT_THAT([&] { consumer->request_run({7}); },
                    testing::ThrowsMessage<std::invalid_argument>(
                        testing::StrEq("no hook with that ID is registered")));
    }
    EXPECT_FALSE(consumer->attached());
    EXPECT_NO_THROW(consumer->request_run({7}));
}

} // namespace
