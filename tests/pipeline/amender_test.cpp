/*
 * Tests how the pipeline walks amenders for a consumer. The consumer's selectors pick amenders and
 * receive each outcome, and follow-up selections made inside a selector callback run before the
 * next selection. Because the pipeline runs on a background thread, the tests use the Harness with
 * fake amenders and consumers, report media, and wait on call counters. They cover ordering,
 * switched-off and throwing amenders, unknown or undeclared selections, reruns after
 * reconfiguration, and selections that name no amender.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline/pipeline.h"
#include "support/log_capture.h"
#include "support/pipeline/harness.h"

namespace {

using namespace test::pipeline;
using testing::ElementsAre;

TEST(AmenderWalk, RunsFollowUpsInOrderBeforeTheNextSelection) {
    Harness h;
    auto order = std::make_shared<EventLog>();
    std::vector<std::shared_ptr<FakeAmender>> amenders;
    // Each amender appends its numeric id to order when it changes an element; Fourth throws
    // during its call, so only First and Third end up in order.
    for (auto id : {TestAmenders::First, TestAmenders::Second, TestAmenders::Third, TestAmenders::Fourth}) {
        auto amender = h.add_amender(id);
        amender->change = [order, id](PipelineElement&) {
            order->add("amender " + std::to_string(static_cast<int>(id)));
        };
        amenders.push_back(amender);
    }
    amenders[3]->throw_in_call = true;
    // Second is switched off globally, so it is never called, yet its callback still reports a
    // failed outcome.
    h.pipeline->global_hook_state(TestAmenders::Second, false);

    std::mutex mutex;
    std::vector<std::pair<std::size_t, bool>> outcomes;
    // Records the amender id and success of each finished selection; the mutex is needed because
    // callbacks run on the pipeline thread.
    const auto record = [&](PostAmenderSelector& selector) {
        std::lock_guard lock(mutex);
        outcomes.emplace_back(selector.amender_id(), selector.success());
    };
    // First's callback selects Third and Fourth as follow-ups; those have no callbacks of their
    // own, so the recorded outcomes are just {0, true} from First and {1, false} from the
    // switched-off Second.
    auto consumer = h.add_consumer(TestConsumers::First, {{TestAmenders::First,
                                                           [&](PostAmenderSelector& selector) {
                                                               record(selector);
                                                               selector.select(TestAmenders::Third);
                                                               selector.select(TestAmenders::Fourth);
                                                           }},
                                                          {TestAmenders::Second, record}});
    h.use_comparators();
    test::LogCapture log;
    h.start();
    h.report({make_media("Song")});

    ASSERT_TRUE(consumer->state.calls.wait_for(1));
    EXPECT_THAT(order->events(), ElementsAre("amender 0", "amender 2"));
    EXPECT_EQ(amenders[3]->state.calls.value(), 1);
    EXPECT_EQ(amenders[1]->state.calls.value(), 0) << "switched off";
    std::lock_guard lock(mutex);
    EXPECT_THAT(outcomes,
                ElementsAre(std::pair<std::size_t, bool>{0, true}, std::pair<std::size_t, bool>{1, false}));
    // The exception from Fourth is logged, and the consumer still receives the element.
    EXPECT_TRUE(log.contains("ERROR Pipeline: Exception in hook method: amender failed"));
}

TEST(AmenderWalk, ReportsAmendersThatAreUnknownOrUndeclared) {
    Harness h;
    auto amender = h.add_amender(TestAmenders::First);
    auto consumer = h.add_consumer(TestConsumers::First);
    // Selects the unregistered id 9 and First, which the consumer never declared. Each of the two
    // runs logs one error and one warning, and the undeclared amender still runs both times.
    consumer->selections = {{std::size_t{9}}, {TestAmenders::First}};
    h.use_comparators();
    test::LogCapture log;
    h.start();
    const auto song = make_media("Song");
    h.report({song});
    ASSERT_TRUE(consumer->state.calls.wait_for(1));
    h.report({retitled(*song, "Next")});
    ASSERT_TRUE(consumer->state.calls.wait_for(2));

    EXPECT_EQ(log.count("ERROR Pipeline: Consumer 0 selected amender 9 which is not registered"), 2);
    EXPECT_EQ(
        log.count("WARNING Pipeline: Consumer 0 selected amender 0 which is not marked as being used by the "
                  "consumer"),
        2);
    EXPECT_EQ(amender->state.calls.value(), 2);
}

TEST(AmenderWalk, AReconfiguredAmenderRunsAgainAndHandsOverOnlyWhatChanged) {
    Harness h;
    auto amender = h.add_amender(TestAmenders::First);
    // Writes the amender's option a into the url, so each received url shows which options the
    // amender ran with.
    amender->change = [&amender = *amender](PipelineElement& element) {
        element.media()->url = "https://example.org/" + std::to_string(amender.options().a);
    };
    auto consumer = h.add_consumer(TestConsumers::First, {TestAmenders::First});
    h.use_comparators();
    h.start();
    const auto song = make_media("Song");
    h.report({song});
    ASSERT_TRUE(consumer->state.calls.wait_for(1));

    // Changing a reruns the amender and hands the consumer the new url.
    h.pipeline->configure_hook<AmenderOptions>(TestAmenders::First, [](auto& options) { options.a = 1; });
    ASSERT_TRUE(consumer->state.calls.wait_for(2));
    // Changing b reruns the amender a third time, but the url is unchanged, so the consumer gets
    // nothing; its third delivery comes from the next report.
    h.pipeline->configure_hook<AmenderOptions>(TestAmenders::First, [](auto& options) { options.b = 1; });
    ASSERT_TRUE(amender->state.calls.wait_for(3));
    h.report({retitled(*song, "Next")});
    ASSERT_TRUE(consumer->state.calls.wait_for(3));

    const auto received = consumer->received();
    ASSERT_EQ(received.size(), 3U);
    EXPECT_EQ(received[0]->url, "https://example.org/0");
    EXPECT_EQ(received[1]->url, "https://example.org/1");
    EXPECT_EQ(received[2]->metadata.title, "Next");
}

TEST(AmenderWalk, SelectionsWithoutAmenderOnlyMarkTheElement) {
    Harness h;
    auto amender = h.add_amender(TestAmenders::First);
    auto consumer = h.add_consumer(TestConsumers::First);
    // The consumer declares amender 0 by number rather than at registration.
    consumer->declared_amenders = {0};
    std::mutex mutex;
    std::vector<std::string> offered;
    // Selects the first offered element with no amender, and the second with First chosen twice.
    consumer->choose = [&](std::vector<PipelineElementSelector>& selectors) {
        std::lock_guard lock(mutex);
        for (const auto& selector : selectors) {
            offered.push_back(std::as_const(selector.element()).media()->metadata.title);
        }
        selectors.at(0).select();
        selectors.at(1).select({TestAmenders::First});
        selectors.at(1).select({TestAmenders::First});
    };
    h.use_comparators();
    h.start();
    h.report({make_media("B", "org.b"), make_media("C", "org.c"), make_media("A", "org.a")});
    ASSERT_TRUE(consumer->state.calls.wait_for(2));

    std::lock_guard lock(mutex);
    // The elements were reported as B, C, A but are offered in the consumer's order.
    EXPECT_THAT(offered, ElementsAre("A", "B", "C")) << "in the consumer's order";
    EXPECT_THAT(consumer->received_titles(), ElementsAre("A", "B"));
    // Both selections of First on B ran it, so it saw B twice. A was passed on unamended, and C,
    // never selected, was not delivered.
    EXPECT_THAT(amender->seen_titles(), ElementsAre("B", "B"));
}

} // namespace
