/*
 * Tests ConsumerMediaHistory, which keeps the media each consumer last saw for each element, found
 * by origin and source. It uses a comparator to tell whether an element has changed since then.
 * Pipeline-level tests then show when histories are dropped: an element left unselected, disabled
 * consumers, and a cancelled amender walk. The fixture compares media with a default
 * MediaComparator predicate, and element() builds a PipelineMedia from a shared origin, a title
 * and a player id.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline/consumer_media_history.h"
#include "pipeline/pipeline.h"
#include "support/log_capture.h"
#include "support/pipeline/harness.h"

namespace {

using namespace test::pipeline;
using pipeline::ConsumerMediaHistory;
using pipeline::PipelineMedia;
using testing::ElementsAre;

class History : public testing::Test {
protected:
    History() {
        // is_changed reports false when this returns true, meaning the new media equals the stored
        // one.
        history.set_comparator(
            [](const auto&, const PipelineElement& element, const pipeline::MediaPtr& previous) {
                return media::MediaComparator(media::MediaComparator::Predicate{})
                    .equals(*element.media(), *previous);
            });
    }

    std::shared_ptr<PipelineMedia> element(const std::string& title,
                                           const std::string& player = "org.a") const {
        // Each call builds a separate Media for the given title and player.
        return std::make_shared<PipelineMedia>(origin, std::make_shared<Media>(*make_media(title, player)),
                                               nullptr);
    }

    ConsumerMediaHistory history;
    std::shared_ptr<FakeConsumer> consumer = std::make_shared<FakeConsumer>(TestConsumers::First);
    pipeline::OriginPtr origin = std::make_shared<FakeOrigin>();
};

TEST_F(History, ComparesEachObservationWithThePreviousOne) {
    const auto song = element("Song");
    // The first sight of an element always counts as changed.
    EXPECT_TRUE(history.is_changed(consumer, *song)) << "first sight";
    EXPECT_FALSE(history.is_changed(consumer, *song));
    song->media()->metadata.title = "Other";
    EXPECT_TRUE(history.is_changed(consumer, *song));
    // A different element with the same origin and player matches the stored entry, which is
    // already titled "Other".
    EXPECT_FALSE(history.is_changed(consumer, *element("Other"))) << "located by origin and source";

    // Purging the element forgets it, so the same media counts as new again.
    history.purge(consumer, *song);
    EXPECT_TRUE(history.is_changed(consumer, *song));
}

TEST_F(History, RetainKeepsOnlySelectedElements) {
    const auto kept = element("Kept", "org.a");
    const auto dropped = element("Dropped", "org.b");
    const auto other_consumer = std::make_shared<FakeConsumer>(TestConsumers::Second);
    history.is_changed(consumer, *kept);
    history.is_changed(consumer, *dropped);
    history.is_changed(other_consumer, *kept);

    // Keeps only entries for the listed consumers' elements, matched by origin and source; the
    // passed element's new title does not matter, and other_consumer, unlisted, is emptied.
    history.retain({{consumer, {pipeline::ConsumerData{element("Kept, renamed", "org.a"), {}}}}});
    EXPECT_EQ(history.size(consumer), 1U);
    EXPECT_EQ(history.size(other_consumer), 0U);
    // The stored "Kept" entry survived unchanged, so kept still matches it.
    EXPECT_FALSE(history.is_changed(consumer, *kept));
    EXPECT_TRUE(history.is_changed(consumer, *dropped));

    // Purging with no element clears the whole consumer.
    history.purge(consumer);
    EXPECT_EQ(history.size(consumer), 0U);
}

TEST(HistoryWithoutComparator, ReportsEveryElementChangedAndKeepsNothing) {
    ConsumerMediaHistory history;
    const auto consumer = std::make_shared<FakeConsumer>(TestConsumers::First);
    PipelineMedia song(std::make_shared<FakeOrigin>(), std::make_shared<Media>(*make_media("Song")), nullptr);
    // Without a comparator, every observation counts as changed and nothing is stored.
    EXPECT_TRUE(history.is_changed(consumer, song));
    EXPECT_TRUE(history.is_changed(consumer, song));
    EXPECT_EQ(history.size(consumer), 0U);
}

TEST(PipelineHistories, AnElementLeftUnselectedCountsAsNewWhenSelectedAgain) {
    Harness h;
    auto consumer = h.add_consumer(TestConsumers::First);
    std::mutex mutex;
    std::set<std::string> wanted{"X", "Y"};
    // Selects only the elements whose title is currently in wanted.
    consumer->choose = [&](std::vector<PipelineElementSelector>& selectors) {
        std::lock_guard lock(mutex);
        for (const auto& selector : selectors) {
            if (wanted.contains(std::as_const(selector.element()).media()->metadata.title)) {
                selector.select();
            }
        }
    };
    h.use_comparators();
    h.start();

    const auto x = make_media("X", "org.x");
    const auto y = make_media("Y", "org.y");
    h.report({x, y});
    ASSERT_TRUE(consumer->state.calls.wait_for(2));
    {
        std::lock_guard lock(mutex);
        // The next run selects only Y2, leaving X unselected.
        wanted = {"Y2"};
    }
    h.report({x, retitled(*y, "Y2")});
    ASSERT_TRUE(consumer->state.calls.wait_for(3));
    {
        std::lock_guard lock(mutex);
        wanted = {"X", "Y2", "Z"};
    }
    h.report({x, retitled(*y, "Y2"), make_media("Z", "org.z")});
    ASSERT_TRUE(consumer->state.calls.wait_for(5));
    // X is delivered again in the third run although it never changed, because leaving it
    // unselected dropped its history; Y2 is unchanged and is not resent.
    EXPECT_THAT(consumer->received_titles(), ElementsAre("X", "Y", "Y2", "X", "Z"));
}

TEST(PipelineHistories, DisablingConsumersPurgesTheHistoriesOfEach) {
    // Without runs on disabling, nothing but the purge can make the consumers see unchanged media again.
    pipeline::PipelineOptions options;
    // Neither disabling nor configuring a hook requests a run.
    options.run_on_hook_disabled = false;
    options.run_on_hook_configured = false;
    Harness h(options);
    auto amender = h.add_amender(TestAmenders::First);
    auto first = h.add_consumer(TestConsumers::First);
    auto second = h.add_consumer(TestConsumers::Second);
    // Keeps the amender switched on, so that the blocked job does not hold up its disabled().
    h.add_consumer(TestConsumers::Third);
    h.use_comparators();
    h.start();
    h.report({make_media("Song")});
    ASSERT_TRUE(first->state.calls.wait_for(1));
    ASSERT_TRUE(second->state.calls.wait_for(1));

    // Both purge requests are made while the background thread is busy with a job.
    amender->configure_blocker.arm();
    // This job blocks inside the amender's configured step until released.
    h.pipeline->configure_hook<AmenderOptions>(TestAmenders::First, [](auto& amended) { amended.a = 1; });
    ASSERT_TRUE(amender->configure_blocker.wait_entered());
    h.pipeline->global_hook_state(TestConsumers::First, false);
    h.pipeline->global_hook_state(TestConsumers::Second, false);
    amender->configure_blocker.release();
    h.pipeline->global_hook_state(TestConsumers::First, true);
    h.pipeline->global_hook_state(TestConsumers::Second, true);

    // Each consumer receives the unchanged song a second time, which only happens if both
    // histories were purged.
    EXPECT_TRUE(first->state.calls.wait_for(2));
    EXPECT_TRUE(second->state.calls.wait_for(2));
}

TEST(PipelineHistories, ACancelledAmenderWalkLeavesItsElementForTheNextRun) {
    Harness h;
    auto filter = h.add_filter(TestFilters::First);
    auto amender = h.add_amender(TestAmenders::First);
    auto second_amender = h.add_amender(TestAmenders::Second);
    auto consumer = h.add_consumer(TestConsumers::First, {TestAmenders::First, TestAmenders::Second});
    h.use_comparators();
    h.start();
    const auto song = make_media("Song");
    h.report({song});
    ASSERT_TRUE(consumer->state.calls.wait_for(1));

    // Holds the amender inside its call for "Song 2".
    amender->state.blocker.arm();
    h.report({retitled(*song, "Song 2")});
    ASSERT_TRUE(amender->state.blocker.wait_entered());
    // Switching a modifier cancels the running hooks and asks for a new run, without marking anything.
    h.pipeline->global_hook_state(TestFilters::First, false);

    // The run requested by the switch delivers "Song 2".
    ASSERT_TRUE(consumer->state.calls.wait_for(2));
    EXPECT_THAT(consumer->received_titles(), ElementsAre("Song", "Song 2"));
    EXPECT_TRUE(amender->saw_cancel_flag.load());
    EXPECT_EQ(amender->cancel_calls.value(), 1);
    // The first amender saw "Song 2" twice: once in the cancelled walk and once in the new run.
    EXPECT_THAT(amender->seen_titles(), ElementsAre("Song", "Song 2", "Song 2"));
    // The cancelled walk never reached the second amender.
    EXPECT_THAT(second_amender->seen_titles(), ElementsAre("Song", "Song 2")) << "not after the cancellation";
}

} // namespace
