/*
 * Checks how the pipeline switches hooks on and off through global and consumer-specific hook
 * states and its own active flag, and how effective changes reach hooks as enabled and disabled
 * calls that the harness log records in call order. The fixture registers one filter, transformer,
 * amender and consumer, so each test starts with a full chain. While the pipeline is inactive no
 * hook is called, and activation then applies the recorded states. Further tests cover refused
 * arguments, a throwing state callback, marks for unknown ids, and switching off an amender whose
 * call is still running on another thread.
 */
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline/pipeline.h"
#include "support/log_capture.h"
#include "support/pipeline/harness.h"

namespace {

using namespace test::pipeline;
using pipeline::HookCategory;
using testing::ElementsAre;
using testing::StrEq;
using testing::ThrowsMessage;

class HookStates : public testing::Test {
protected:
    // All four hooks are registered here, before any test activates the pipeline or adds an
    // origin, because the pipeline refuses new hooks after that.
    HookStates() {
        filter = h.add_filter(TestFilters::First);
        transformer = h.add_transformer(TestTransformers::First);
        amender = h.add_amender(TestAmenders::First);
        consumer = h.add_consumer(TestConsumers::First);
    }

    Harness h;
    std::shared_ptr<FakeFilter> filter;
    std::shared_ptr<FakeTransformer> transformer;
    std::shared_ptr<FakeAmender> amender;
    std::shared_ptr<FakeConsumer> consumer;
};

// The log shows one order for both directions, modifiers, then amenders, then the consumer.
// Switching off the only consumer disables every hook, not the consumer alone.
TEST_F(HookStates, TellsModifiersThenAmendersThenTheConsumer) {
    // Off and back on while inactive leaves the filter's recorded state on, so activation enables
    // it like the others.
    h.pipeline->global_hook_state(TestFilters::First, false);
    h.pipeline->global_hook_state(TestFilters::First, true);
    EXPECT_TRUE(h.log->events().empty()) << "nothing is called while inactive";

    h.pipeline->active(true);
    EXPECT_THAT(h.log->events(), ElementsAre("enabled filter 0", "enabled transformer 0", "enabled amender 0",
                                             "enabled consumer 0"));

    h.log->clear();
    h.pipeline->global_hook_state(TestConsumers::First, false);
    EXPECT_THAT(h.log->events(), ElementsAre("disabled filter 0", "disabled transformer 0",
                                             "disabled amender 0", "disabled consumer 0"));

    h.log->clear();
    // The consumer is still switched off, so every hook is already effectively disabled:
    // activating again and then deactivating flips no effective state.
    h.pipeline->active(true);
    h.pipeline->active(false);
    EXPECT_TRUE(h.log->events().empty()) << "no effective state flipped";
}

// Origins receive every active() call, repeats included, while hooks only hear effective flips.
// The leading false is what an origin receives when it is added to a pipeline that is still
// inactive.
TEST_F(HookStates, ActivationReachesTheOriginsEveryTime) {
    h.pipeline->add_media_origin(h.origin);
    h.pipeline->active(true);
    h.log->clear();
    h.pipeline->active(true);
    EXPECT_TRUE(h.log->events().empty());
    EXPECT_EQ(h.origin->active_calls(), (std::vector<bool>{false, true, true}));
}

// A consumer-specific filter runs only when a consumer that switched it on is itself on, so
// enabling it for a disabled consumer changes nothing until that consumer returns.
TEST_F(HookStates, ConsumerSpecificHookFollowsItsConsumers) {
    h.pipeline->active(true);
    h.pipeline->global_hook_state(TestConsumers::First, false);
    h.log->clear();

    h.pipeline->hook_category(filter, HookCategory::ConsumerSpecific);
    // Setting the category it already has is accepted.
    h.pipeline->hook_category(filter, HookCategory::ConsumerSpecific);
    h.pipeline->consumer_hook_state(filter, consumer, true);
    EXPECT_TRUE(h.log->events().empty()) << "its only consumer is switched off";

    h.pipeline->global_hook_state(TestConsumers::First, true);
    EXPECT_THAT(h.log->events(), ElementsAre("enabled filter 0", "enabled transformer 0", "enabled amender 0",
                                             "enabled consumer 0"));

    h.log->clear();
    // Only the filter is disabled: the other hooks keep their global states, which a category
    // change does not touch.
    h.pipeline->hook_category(filter, HookCategory::Global);
    EXPECT_THAT(h.log->events(), ElementsAre("disabled filter 0")) << "a new category starts switched off";
}

// Each call is refused with std::invalid_argument and a message that names the first check it
// fails.
TEST_F(HookStates, RefusesUnsuitableHooks) {
    const auto invalid = [](const char* message) {
        return ThrowsMessage<std::invalid_argument>(StrEq(message));
    };
    auto stranger = std::make_shared<FakeFilter>(TestFilters::Second);
    auto other_consumer = std::make_shared<FakeConsumer>(TestConsumers::Second);

    EXPECT_THAT([&] { h.pipeline->global_hook_state(TestFilters::Second, true); },
                invalid("no hook with that ID is registered"));
    EXPECT_THAT([&] { h.pipeline->hook_category(nullptr, HookCategory::Global); },
                invalid("the hook cannot be null"));
    EXPECT_THAT([&] { h.pipeline->hook_category(consumer, HookCategory::Global); },
                invalid("the hook cannot be a consumer"));
    // The filter is of the right kind, but an object that was never registered is still refused.
    EXPECT_THAT([&] { h.pipeline->hook_category(stranger, HookCategory::Global); },
                invalid("the hook is not registered"));
    EXPECT_THAT([&] { h.pipeline->consumer_hook_state(filter, nullptr, true); },
                invalid("the hook cannot be null"));
    EXPECT_THAT([&] { h.pipeline->consumer_hook_state(filter, other_consumer, true); },
                invalid("the consumer is not registered"));
    // A Global filter refuses a per-consumer state; the reverse is checked after it becomes
    // consumer-specific.
    EXPECT_THAT([&] { h.pipeline->consumer_hook_state(filter, consumer, true); },
                invalid("the hook does not have the required category"));
    h.pipeline->hook_category(filter, HookCategory::ConsumerSpecific);
    EXPECT_THAT([&] { h.pipeline->global_hook_state(TestFilters::First, true); },
                invalid("the hook does not have the required category"));
}

// An exception from enabled() is caught and logged, and activation carries on to the later hooks
// instead of stopping or rolling back.
TEST_F(HookStates, AFailingStateCallbackIsLoggedAndTheChangeStands) {
    struct Throwing final : pipeline::Filter {
        std::size_t id() const override { return 2; }
        void enabled() override { throw std::runtime_error("cannot start"); }
        bool operator()(PipelineElement&) override { return false; }
    };
    auto throwing = std::make_shared<Throwing>();
    h.pipeline->insert_modifier(throwing);
    // Captures the log output of the activation that calls the throwing enabled().
    test::LogCapture log;
    h.pipeline->active(true);
    EXPECT_TRUE(log.contains("ERROR Pipeline: Exception in hook method: cannot start"));
    EXPECT_THAT(h.log->events(), testing::Contains("enabled consumer 0"));
}

// Ids given to request_run are checked against the registered hooks even before activation: 0
// passes and 5 does not.
TEST_F(HookStates, MarksForUnknownIdsFailEvenWhileInactive) {
    EXPECT_THAT([&] { consumer->request_run({5}); },
                ThrowsMessage<std::invalid_argument>(StrEq("no hook with that ID is registered")));
    EXPECT_NO_THROW(consumer->request_run({0}));
}

} // namespace

namespace {

TEST(HookStateSwitch, SwitchingOffABusyAmenderCancelsItsCallInsteadOfWaitingForIt) {
    Harness h;
    auto amender = h.add_amender(TestAmenders::First);
    h.add_consumer(TestConsumers::First, {TestAmenders::First});
    h.use_comparators();
    h.start();
    // Arming makes the amender's next call stop in the blocker, so the report below leaves a call
    // in progress.
    amender->state.blocker.arm();
    h.report({make_media("Song")});
    ASSERT_TRUE(amender->state.blocker.wait_entered());

    // The settings window switches a music service off while its lookup runs: the UI thread must not
    // wait for the lookup.
    test::Signal switched;
    // The switch runs on its own thread so that a switch that blocks cannot hang the test thread.
    std::thread switcher([&] {
        h.pipeline->global_hook_state(TestAmenders::First, false);
        switched.notify();
    });
    // Records whether the switch returned while the amender call was still held in the blocker.
    const bool prompt = switched.wait();
    amender->state.blocker.release(); // lets a switch that waits finish, so that the test can end
    switcher.join();
    EXPECT_TRUE(prompt) << "switching the amender off waited for its running call";
    // The running call was cancelled by the switch, not allowed to finish.
    EXPECT_TRUE(amender->state.blocker.cancelled());
}

} // namespace
