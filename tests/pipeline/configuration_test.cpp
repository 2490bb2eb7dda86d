/*
 * Tests when configuration jobs queued through configure_hook are applied by the pipeline's
 * background thread, relative to runs. A job queued before a run goes first, one queued during a
 * run waits until the run ends, and jobs queued together all take effect, with an equal one
 * skipped. A job whose configured step throws keeps its options and requests no run, while a
 * consumer job always reruns that consumer's amenders. configure_hook itself throws on the calling
 * thread for an unknown hook, an options type the hook lacks, or a throwing change. The fixture
 * registers one amender and one consumer that uses it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline/pipeline.h"
#include "support/log_capture.h"
#include "support/pipeline/harness.h"

namespace {

using namespace test::pipeline;
using testing::ElementsAre;
using testing::StrEq;
using testing::ThrowsMessage;

class Configuration : public testing::Test {
protected:
    Configuration() {
        amender = h.add_amender(TestAmenders::First);
        consumer = h.add_consumer(TestConsumers::First, {TestAmenders::First});
        h.use_comparators();
    }

    // O is the options type and E the type of the hook id.
    template <typename O, typename E>
    void configure(E id, std::function<void(O&)> change) {
        h.pipeline->configure_hook<O>(id, std::move(change));
    }

    Harness h;
    std::shared_ptr<FakeAmender> amender;
    std::shared_ptr<FakeConsumer> consumer;
};

TEST_F(Configuration, AJobQueuedBeforeARunIsAppliedBeforeIt) {
    auto other = h.add_amender(TestAmenders::Second);
    h.start();
    // The background thread is held in a job, so the run that the report requests has to wait for it
    // and for the job queued after the report.
    other->configure_blocker.arm();
    // This job blocks inside the other amender's configured step until the blocker is released.
    configure<AmenderOptions>(TestAmenders::Second, [](auto& options) { options.a = 1; });
    ASSERT_TRUE(other->configure_blocker.wait_entered());
    h.report({make_media("Song")});
    // Queued after the report; the run waits for this job too, so the consumer later sees a = 7.
    configure<ConsumerOptions>(TestConsumers::First, [](auto& options) { options.a = 7; });
    // For 200 ms, no run starts while the first job is still blocked.
    EXPECT_FALSE(consumer->state.calls.wait_for(1, std::chrono::milliseconds(200)))
        << "the run waits for the jobs";
    other->configure_blocker.release();

    ASSERT_TRUE(consumer->state.calls.wait_for(1));
    EXPECT_EQ(consumer->received_options().front().a, 7);
}

TEST_F(Configuration, AJobQueuedDuringARunIsAppliedAfterIt) {
    // The amender asks whether the consumer is currently being handed elements, so it can note
    // whether configured ran in the middle of a run.
    amender->run_in_progress = [this] { return consumer->handing_over.load(); };
    h.start();
    consumer->state.blocker.arm();
    h.report({make_media("Song")});
    ASSERT_TRUE(consumer->state.blocker.wait_entered());
    configure<AmenderOptions>(TestAmenders::First, [](auto& options) { options.a = 1; });
    // A window in which a job applied during the run would be seen; the run is held meanwhile.
    EXPECT_FALSE(amender->configured_calls.wait_for(1, std::chrono::milliseconds(200)));
    consumer->state.blocker.release();
    ASSERT_TRUE(amender->configured_calls.wait_for(1));
    // The job was applied only after the run ended.
    EXPECT_FALSE(amender->configured_during_run.load());
}

TEST_F(Configuration, JobsQueuedBeforeTheFirstIsAppliedAllTakeEffect) {
    h.start();
    // A run in progress holds every job back.
    consumer->state.blocker.arm();
    h.report({make_media("Song")});
    ASSERT_TRUE(consumer->state.blocker.wait_entered());
    configure<AmenderOptions>(TestAmenders::First, [](auto& options) { options.a = 1; });
    configure<AmenderOptions>(TestAmenders::First, [](auto& options) { options.b = 2; });
    // A third job with the same values is skipped, so the amender is configured twice, not three
    // times.
    configure<AmenderOptions>(TestAmenders::First, [](auto& options) { options.b = 2; }); // equal: skipped
    consumer->state.blocker.release();

    ASSERT_TRUE(amender->configured_calls.wait_for(2));
    // The consumer's job always applies; queued last, it also tells that the amender's jobs are done.
    configure<ConsumerOptions>(TestConsumers::First, [](auto&) {});
    ASSERT_TRUE(consumer->configured_calls.wait_for(1));
    EXPECT_EQ(amender->configured_calls.value(), 2);
    // The two applied jobs add up to a = 1 and b = 2.
    EXPECT_EQ(amender->options(), (AmenderOptions{1, 2}));
}

TEST_F(Configuration, AFailedJobKeepsItsOptionsAndRequestsNoRun) {
    h.start();
    const auto x = make_media("X", "org.x");
    const auto y = make_media("Y", "org.y");
    h.report({x, y});
    ASSERT_TRUE(consumer->state.calls.wait_for(2));
    ASSERT_EQ(amender->state.calls.value(), 2);

    test::LogCapture log;
    // The amender's next configured call throws.
    amender->throw_in_configured = true;
    configure<AmenderOptions>(TestAmenders::First, [](auto& options) { options.b = 5; });
    ASSERT_TRUE(log.wait_for("exception during hook configuration: configuration refused"));
    // The new value stays even though configured threw.
    EXPECT_EQ(amender->options().b, 5);

    // Only Y changes: a run for the consumer alone runs the amender on Y; a run for a modified
    // consumer or amender would run it on X as well.
    h.report({std::make_shared<Media>(*x), retitled(*y, "Y2")});
    ASSERT_TRUE(consumer->state.calls.wait_for(3));
    // Only one more amender call, on Y2, so the failed job requested no run of its own.
    EXPECT_EQ(amender->state.calls.value(), 3);
    EXPECT_THAT(amender->seen_titles(), ElementsAre("X", "Y", "Y2"));
}

TEST_F(Configuration, AConsumerJobAlwaysRerunsItsAmenders) {
    h.start();
    const auto x = make_media("X");
    h.report({x});
    ASSERT_TRUE(consumer->state.calls.wait_for(1));

    configure<ConsumerOptions>(TestConsumers::First, [](auto&) {});
    ASSERT_TRUE(amender->state.calls.wait_for(2)) << "unchanged, but the consumer was reconfigured";
    h.report({retitled(*x, "Y")});
    ASSERT_TRUE(consumer->state.calls.wait_for(2));
    // The rerun produced the same result, so the consumer was not called again; its second title
    // comes from the next report.
    EXPECT_THAT(consumer->received_titles(), ElementsAre("X", "Y")) << "the amended result did not change";
}

TEST_F(Configuration, RefusesJobsItCannotApply) {
    auto filter = h.add_filter(TestFilters::First);
    const auto invalid = [](const char* message) {
        return ThrowsMessage<std::invalid_argument>(StrEq(message));
    };
    // Second was never registered in this fixture.
    EXPECT_THAT([&] { configure<AmenderOptions>(TestAmenders::Second, [](auto&) {}); },
                invalid("no hook with that ID is registered"));
    // A filter has no AmenderOptions, and the amender has no ConsumerOptions.
    EXPECT_THAT([&] { configure<AmenderOptions>(TestFilters::First, [](auto&) {}); },
                invalid("the hook does not have options of that type"));
    EXPECT_THAT([&] { configure<ConsumerOptions>(TestAmenders::First, [](auto&) {}); },
                invalid("the hook does not have options of that type"));
    // An exception from the change itself reaches the caller unchanged.
    EXPECT_THAT(
        [&] {
            configure<AmenderOptions>(TestAmenders::First,
                                      [](auto&) { throw std::runtime_error("bad change"); });
        },
        ThrowsMessage<std::runtime_error>(StrEq("bad change")));

    // After the refusals, a valid job still applies, and the options show only a = 3.
    configure<AmenderOptions>(TestAmenders::First, [](auto& options) { options.a = 3; });
    ASSERT_TRUE(amender->configured_calls.wait_for(1));
    EXPECT_EQ(amender->options(), (AmenderOptions{3, 0}));
}

} // namespace
