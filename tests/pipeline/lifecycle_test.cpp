/*
 * Checks that destroying a pipeline returns promptly while an amender call blocks, configuration
 * jobs wait behind it and a second origin keeps reporting. The destruction runs on its own thread
 * under a sixty-second limit, so a hang fails the test instead of stopping it. Afterwards the
 * amender call must be cancelled, both origins destroyed and the consumer detached.
 */
#include <thread>

#include <gtest/gtest.h>

#include "pipeline/pipeline.h"
#include "support/pipeline/harness.h"

namespace {

using namespace test::pipeline;

TEST(PipelineLifecycle, DestroyingABusyPipelineFinishesPromptly) {
    // Held by unique_ptr so that another thread can destroy it with reset().
    auto h = std::make_unique<Harness>();
    auto amender = h->add_amender(TestAmenders::First);
    auto consumer = h->add_consumer(TestConsumers::First, {TestAmenders::First});
    h->use_comparators();
    auto origin = h->origin;
    auto second_origin = std::make_shared<FakeOrigin>();
    h->pipeline->add_media_origin(second_origin);
    h->start();

    // An amender that runs until it is cancelled, jobs queued behind its run, origins that keep reporting.
    amender->state.blocker.arm();
    const auto song = make_media("Song");
    h->report({song});
    ASSERT_TRUE(amender->state.blocker.wait_entered());
    // Three configuration jobs for the amender that is held in the blocker.
    for (int i = 1; i <= 3; ++i) {
        h->pipeline->configure_hook<AmenderOptions>(TestAmenders::First,
                                                    [i](auto& options) { options.a = i; });
    }
    const auto other = make_media("Other", "org.other");
    // Even rounds report the media and odd ones a retitled copy, so consecutive reports never
    // repeat the same media.
    second_origin->flood([&](std::size_t round) {
        return std::vector<std::shared_ptr<const Media>>{round % 2 == 0 ? other
                                                                        : retitled(*other, "Other 2")};
    });
    // Waits until over 100 rounds have been reported, so the flood is well under way before
    // destruction starts.
    ASSERT_TRUE(test::wait_until([&] { return second_origin->flood_rounds() > 100; }));

    test::Signal destroyed;
    std::thread destroyer([&] {
        h.reset();
        destroyed.notify();
    });
    const bool finished = destroyed.wait(std::chrono::seconds(60));
    if (!finished) {
        destroyer.detach(); // the hang is the failure; leave it behind
        FAIL() << "destroying the pipeline hangs";
    }
    destroyer.join();
    EXPECT_TRUE(amender->state.blocker.cancelled());
    EXPECT_TRUE(origin->destroyed());
    EXPECT_TRUE(second_origin->destroyed());
    EXPECT_FALSE(consumer->attached());
}

} // namespace
