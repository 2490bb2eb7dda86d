#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline/pipeline.h"
#include "support/pipeline/harness.h"

namespace {

using namespace test::pipeline;

// What the application asks of the pipeline from its main thread: a run over the media it already
// has (after a sharing choice), and the current media and sources again (when the tray menu opens).
TEST(PipelineRequests, ARunRequestRunsTheModifiersAgainOverTheSameMedia) {
    Harness h;
    auto filter = h.add_filter(TestFilters::First);
    bool drop = false;
    std::mutex drop_mutex;
    filter->decide = [&](PipelineElement&) {
        std::lock_guard lock(drop_mutex);
        return !drop;
    };
    auto consumer = h.add_consumer(TestConsumers::First);
    std::mutex offered_mutex;
    std::vector<std::size_t> offered;
    consumer->choose = [&](std::vector<PipelineElementSelector>& selectors) {
        for (const auto& selector : selectors) {
            selector.select();
        }
        std::lock_guard lock(offered_mutex);
        offered.push_back(selectors.size());
    };
    h.use_comparators();
    h.pipeline->request_run(); // inactive: nothing happens, now or later
    h.start();
    h.report({make_media("Song")});
    ASSERT_TRUE(consumer->state.calls.wait_for(1));
    ASSERT_TRUE(filter->state.calls.wait_for(1));
    EXPECT_EQ(filter->state.calls.value(), 1);

    {
        std::lock_guard lock(drop_mutex);
        drop = true;
    }
    h.pipeline->request_run();
    ASSERT_TRUE(filter->state.calls.wait_for(2));
    // The consumer learns that its media went away, without any new report.
    EXPECT_TRUE(test::wait_until([&] {
        std::lock_guard lock(offered_mutex);
        return !offered.empty() && offered.back() == 0;
    }));
}

TEST(PipelineRequests, ViewRequestsHandTheCurrentMediaAndSourcesAgain) {
    Harness h;
    h.add_consumer(TestConsumers::First);
    test::Counter media_views;
    test::Counter source_views;
    std::size_t last_media = 0;
    std::size_t last_sources = 0;
    std::mutex mutex;
    h.pipeline->set_media_view_callback([&](const pipeline::MediaView& view) {
        {
            std::lock_guard lock(mutex);
            last_media = view.size();
        }
        media_views.increment();
    });
    h.pipeline->set_source_view_callback([&](const pipeline::SourceView& view) {
        {
            std::lock_guard lock(mutex);
            last_sources = view.size();
        }
        source_views.increment();
    });
    h.pipeline->request_media_view();
    h.pipeline->request_source_view();
    h.start();
    h.report({make_media("Song", "org.example.a"), make_media("Other", "org.example.b")});
    ASSERT_TRUE(media_views.wait_for(1));
    ASSERT_TRUE(source_views.wait_for(1));

    h.pipeline->request_media_view();
    ASSERT_TRUE(media_views.wait_for(2));
    h.pipeline->request_source_view();
    ASSERT_TRUE(source_views.wait_for(2));
    std::lock_guard lock(mutex);
    EXPECT_EQ(last_media, 2u);
    EXPECT_EQ(last_sources, 2u);
}

} // namespace
