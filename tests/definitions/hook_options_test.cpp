/*
 * Checks how the pipeline's configure_hook stores and applies each options type. It uses
 * OptionsAmender and OptionsConsumer, which do nothing but count configured() calls and are
 * registered in a Harness pipeline. Each test queues its configure jobs and then a consumer job;
 * that job's configured() call shows the earlier jobs are done, so the test can read the stored
 * options and the counts. Two more tests check LatestPlayingOrder's sort rule and that
 * MediaComparatorFactory makes the pipeline skip a report equal to the last one.
 */
#include <gtest/gtest.h>

#include "definitions/amenders/image_proxy_amender_options.h"
#include "definitions/amenders/music_api_amender_options.h"
#include "definitions/common/latest_playing_order.h"
#include "definitions/common/media_comparator_factory.h"
#include "definitions/consumers/discord_presence_options.h"
#include "pipeline/pipeline.h"
#include "support/pipeline/harness.h"

namespace {

using namespace test::pipeline;
using definitions::amenders::ImageProxyAmenderOptions;
using definitions::amenders::MusicApiAmenderOptions;
using definitions::common::LatestPlayingOrder;
using definitions::consumers::DiscordPresenceOptions;
using namespace std::chrono_literals;

// One configurable amender per options type O; id() returns the TestAmenders value as the numeric
// id that configure_hook addresses.
template <typename O>
class OptionsAmender final : public pipeline::ConfigurableAmender<O> {
public:
    explicit OptionsAmender(TestAmenders id) : m_id(id) {}
    std::size_t id() const override { return static_cast<std::size_t>(m_id); }
    void operator()(PipelineElement&) override {}
    void configured() override { configured_calls.increment(); }
    test::Counter configured_calls;

private:
    TestAmenders m_id;
};

// A consumer configured with DiscordPresenceOptions and ordered by LatestPlayingOrder; its media()
// and operator() do nothing.
class OptionsConsumer final
    : public pipeline::ConfigurableConsumer<DiscordPresenceOptions, LatestPlayingOrder> {
public:
    std::size_t id() const override { return 0; }
    void media(std::vector<PipelineElementSelector>&) override {}
    void operator()(const PipelineElement&) override {}
    void configured() override { configured_calls.increment(); }
    test::Counter configured_calls;
};

// The configuration job stores each options type with its own rules, and skips unchanged amender
// options while always applying the consumer's.
class HookOptions : public testing::Test {
protected:
    // music and proxy get distinct ids, First and Second, so each hook reaches only its own
    // amender.
    HookOptions() {
        h.pipeline->add_amender(music);
        h.pipeline->add_amender(proxy);
        h.pipeline->add_consumer(consumer);
    }

    Harness h;
    std::shared_ptr<OptionsAmender<MusicApiAmenderOptions>> music =
        std::make_shared<OptionsAmender<MusicApiAmenderOptions>>(TestAmenders::First);
    std::shared_ptr<OptionsAmender<ImageProxyAmenderOptions>> proxy =
        std::make_shared<OptionsAmender<ImageProxyAmenderOptions>>(TestAmenders::Second);
    std::shared_ptr<OptionsConsumer> consumer = std::make_shared<OptionsConsumer>();
};

TEST_F(HookOptions, DiscordOptionsKeepOnlyDigitIdsAndNoNegativeDelay) {
    const auto change = [](DiscordPresenceOptions& options) {
        options.default_application_id = "1100000000000000001";
        // An id with characters other than digits, which is expected to be cleared.
        options.podcast_application_id = "11000\xc3\xa9";
        // A negative delay, which is expected to be stored as zero.
        options.clear_delay = -5ms;
        options.settings.enabled = false;
    };
    h.pipeline->configure_hook<DiscordPresenceOptions>(TestConsumers::First, change);
    h.pipeline->configure_hook<DiscordPresenceOptions>(TestConsumers::First, change);
    ASSERT_TRUE(consumer->configured_calls.wait_for(2)) << "equal values are applied all the same";

    const auto& options = consumer->options();
    EXPECT_EQ(options.default_application_id, "1100000000000000001");
    EXPECT_EQ(options.podcast_application_id, "");
    EXPECT_EQ(options.clear_delay, 0ms);
    EXPECT_FALSE(options.settings.enabled);
}

TEST_F(HookOptions, MusicApiOptionsDropSizesThatAreNotPositive) {
    h.pipeline->configure_hook<MusicApiAmenderOptions>(TestAmenders::First, [](auto& options) {
        // Zero is not positive, so the preferred album size is dropped while 80 is kept.
        options.preferred_album_cover_size = 0;
        options.preferred_animated_cover_size = 80;
    });
    h.pipeline->configure_hook<MusicApiAmenderOptions>(
        TestAmenders::First, [](auto& options) { options.amend_options.guess_album = false; });
    // Stored as it is already: skipped.
    h.pipeline->configure_hook<MusicApiAmenderOptions>(
        TestAmenders::First, [](auto& options) { options.preferred_album_cover_size = -1; });
    // Queued last, so the jobs before it are done when it is.
    h.pipeline->configure_hook<DiscordPresenceOptions>(TestConsumers::First, [](auto&) {});
    ASSERT_TRUE(consumer->configured_calls.wait_for(1));

    // Two jobs applied: the -1 job leaves the size empty as it already was, so it is skipped.
    EXPECT_EQ(music->configured_calls.value(), 2);
    const auto& options = music->options();
    EXPECT_FALSE(options.preferred_album_cover_size.has_value());
    EXPECT_EQ(options.preferred_animated_cover_size, 80);
    EXPECT_FALSE(options.amend_options.guess_album);
    // A field that no job touched keeps its default.
    EXPECT_TRUE(options.amend_options.get_album_covers);
}

TEST_F(HookOptions, ImageProxyOptionsStoreNoNegativeTimeout) {
    // The first job stores 2500ms and is applied.
    h.pipeline->configure_hook<ImageProxyAmenderOptions>(
        TestAmenders::Second, [](auto& options) { options.start_timeout = 2500ms; });
    h.pipeline->configure_hook<ImageProxyAmenderOptions>(TestAmenders::Second, [](auto& options) {
        // Here -5ms is stored as 0ms together with always_proxy, which is a change. The later -7ms
        // also becomes 0ms, equal to what is stored, so that job is skipped and the count stays at
        // 2.
        options.start_timeout = -5ms;
        options.always_proxy = true;
    });
    h.pipeline->configure_hook<ImageProxyAmenderOptions>(TestAmenders::Second,
                                                         [](auto& options) { options.start_timeout = -7ms; });
    h.pipeline->configure_hook<DiscordPresenceOptions>(TestConsumers::First, [](auto&) {});
    ASSERT_TRUE(consumer->configured_calls.wait_for(1));

    EXPECT_EQ(proxy->configured_calls.value(), 2);
    EXPECT_EQ(proxy->options(), (ImageProxyAmenderOptions{0ms, true}));
}

TEST(LatestPlayingOrder, PlayingFirstThenTheNewest) {
    // Copies a made media and gives the copy its own created_at, the only field that differs
    // between the cases.
    const auto at = [](bool playing, std::int64_t created_at) {
        auto media = std::make_shared<Media>(*make_media("Song", "org.example", playing));
        media->created_at = created_at;
        return media;
    };
    const LatestPlayingOrder before;
    // Playing sorts first even when older; between equal playing states the larger created_at
    // comes first, and the order is strict.
    EXPECT_TRUE(before(*at(true, 1), *at(false, 2)));
    EXPECT_FALSE(before(*at(false, 2), *at(true, 1)));
    EXPECT_TRUE(before(*at(false, 2), *at(false, 1)));
    EXPECT_FALSE(before(*at(true, 1), *at(true, 2)));
    EXPECT_FALSE(before(*at(true, 1), *at(true, 1))) << "equal media do not sort before each other";
}

TEST(MediaComparatorFactory, GivesThePipelineItsChangeComparator) {
    Harness h;
    h.add_consumer(TestConsumers::First);
    h.pipeline->set_media_comparator_factory(std::make_shared<definitions::common::MediaComparatorFactory>());
    test::Counter views;
    h.pipeline->set_media_view_callback([&](const pipeline::MediaView&) { views.increment(); });
    h.start();
    const auto song = make_media("Song");
    // The second report is a copy equal to the first and the third changes the title, so only the
    // first and third should produce a view.
    h.report({song});
    h.report({std::make_shared<Media>(*song)});
    h.report({retitled(*song, "Next")});
    ASSERT_TRUE(views.wait_for(2));
    // The pipeline is destroyed before the count is read, so views delivered after the wait are
    // counted too.
    h.pipeline.reset();
    EXPECT_EQ(views.value(), 2) << "an equal report is no change";
}

} // namespace
