/*
 * Drives the pipeline end to end through a test harness that reports media from one origin into
 * hooks (filters, transformers, amenders) and into consumers. It then checks what the consumers
 * receive, what the view callbacks see and what is logged. Each test builds a Harness, adds hooks
 * and consumers, optionally wires comparators and callbacks, and only then calls start. Reports
 * made after start trigger runs. The tests wait on counters, blockers and log lines rather than
 * sleeping. The log line beginning with run_completed marks the end of each logged run and is how
 * most tests count runs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pipeline/pipeline.h"
#include "support/log_capture.h"
#include "support/pipeline/harness.h"

namespace {

using namespace test::pipeline;
using pipeline::HookCategory;
using testing::ElementsAre;

// Prefix of the info line written when a logged run ends; counting it counts finished runs, and
// its tail carries the duration and any silent-run note, e.g. "ms (ignored 2 silent runs)".
constexpr const char* run_completed = "INFO Pipeline: Run completed in ";

// Copies the media and advances only the copy's playback position, so the original can still be
// reported; moved_on(song, 60000) keeps the title and adds 60000 to the position.
std::shared_ptr<const Media> moved_on(const Media& media, std::int64_t milliseconds) {
    auto copy = std::make_shared<Media>(media);
    copy->playback.position += milliseconds;
    return copy;
}

// The consumer is held inside the first run while five retitles arrive; each is merged into the
// view at once, but together they cause a single catch-up run that delivers only the latest title,
// Song 5.
TEST(PipelineRun, ABurstDuringARunCausesExactlyOneFurtherRun) {
    Harness h;
    auto consumer = h.add_consumer(TestConsumers::First);
    h.use_comparators();
    test::Counter views;
    h.pipeline->set_media_view_callback([&](const pipeline::MediaView&) { views.increment(); });
    test::LogCapture log;
    h.start();

    consumer->state.blocker.arm();
    const auto first = make_media("Song 0");
    h.report({first});
    // Only after the consumer has entered the run do the retitles count as arriving during it;
    // without this wait they could be folded into the first run.
    ASSERT_TRUE(consumer->state.blocker.wait_entered());
    for (int i = 1; i <= 5; ++i) {
        h.report({retitled(*first, "Song " + std::to_string(i))});
    }
    // Six view callbacks: one for the first report plus one per retitle, all before the blocker is
    // released.
    ASSERT_TRUE(views.wait_for(6)) << "every report of the burst is folded in while the run goes on";
    consumer->state.blocker.release();
    // Two calls: the held run and the one catch-up run for the whole burst.
    ASSERT_TRUE(consumer->state.calls.wait_for(2));

    // A marker: any run between the second and this one would be counted as silent in its log line.
    h.report({retitled(*first, "Marker")});
    ASSERT_TRUE(test::wait_until([&] { return log.count(run_completed) == 3; }));
    EXPECT_THAT(consumer->received_titles(), ElementsAre("Song 0", "Song 5", "Marker"));
    EXPECT_EQ(log.count("silent runs"), 0);
}

// A run whose change the consumer's comparator ignores sends nothing and logs no completion line.
// The number of such runs is carried into the next logged completion line.
TEST(PipelineRun, CountsSilentRunsInTheNextLoggedRun) {
    Harness h;
    auto consumer = h.add_consumer(TestConsumers::First);
    // The consumer compares only the title, so a run where only the position moved looks like no
    // change to it.
    consumer->compared = {media::MediaComparisonAttribute::Title};
    h.use_comparators();
    test::LogCapture log;
    h.start();

    const auto song = make_media("Song");
    h.report({song});
    ASSERT_TRUE(log.wait_for(run_completed));
    // A new position is a change of the reported media, but not of what this consumer compares. Each
    // report waits until the run before it has compared, so that no two runs collapse into one.
    h.report({moved_on(*song, 60000)});
    ASSERT_TRUE(consumer->attribute_calls.wait_for(1));
    h.report({moved_on(*song, 120000)});
    ASSERT_TRUE(consumer->attribute_calls.wait_for(2));
    h.report({retitled(*song, "Next")});
    // Two logged runs: the first Song and the retitle to Next; the two position moves between them
    // are the 2 silent runs.
    ASSERT_TRUE(test::wait_until([&] { return log.count(run_completed) == 2; }));
    EXPECT_TRUE(log.contains("ms (ignored 2 silent runs)"));
    EXPECT_THAT(consumer->received_titles(), ElementsAre("Song", "Next"));
}

// Filters and transformers are global by default and run once per reported element. hook_category
// with ConsumerSpecific plus consumer_hook_state limits a hook to the named consumer. Here
// drop_ads is global and throws on Boom, drop_song applies only for second, and edit only for
// first.
TEST(PipelineRun, GlobalAndConsumerSpecificModifiers) {
    Harness h;
    auto drop_ads = h.add_filter(TestFilters::First);
    drop_ads->decide = [](PipelineElement& element) {
        const auto& title = std::as_const(element).media()->metadata.title;
        if (title == "Boom") {
            // As the expectations show, the exception is logged and the element is kept: Boom
            // reaches both consumers.
            throw std::runtime_error("filter failed");
        }
        return title != "Ad";
    };
    auto drop_song = h.add_filter(TestFilters::Second);
    drop_song->decide = [](PipelineElement& element) {
        return std::as_const(element).media()->metadata.title != "Song";
    };
    auto edit = h.add_transformer(TestTransformers::First);
    edit->change = [](PipelineElement& element) { element.media()->metadata.title += " (edited)"; };
    auto first = h.add_consumer(TestConsumers::First);
    auto second = h.add_consumer(TestConsumers::Second);
    h.pipeline->hook_category(drop_song, HookCategory::ConsumerSpecific);
    h.pipeline->consumer_hook_state(drop_song, second, true);
    h.pipeline->hook_category(edit, HookCategory::ConsumerSpecific);
    h.pipeline->consumer_hook_state(edit, first, true);
    test::LogCapture log;
    h.start();

    h.report({make_media("Song", "org.a"), make_media("Ad", "org.b"), make_media("Boom", "org.c")});
    ASSERT_TRUE(first->state.calls.wait_for(2));
    ASSERT_TRUE(second->state.calls.wait_for(1));
    ASSERT_TRUE(log.wait_for(run_completed));
    // Ad is dropped globally for both consumers, while Song is dropped only for second; the edit
    // appears only in first.
    EXPECT_THAT(first->received_titles(), ElementsAre("Boom (edited)", "Song (edited)"));
    EXPECT_THAT(second->received_titles(), ElementsAre("Boom"));
    EXPECT_EQ(drop_ads->state.calls.value(), 3) << "global modifiers run once per element";
    // Two calls, Song and Boom: Ad is removed by the global filter before the consumer-specific
    // hooks see it.
    EXPECT_EQ(drop_song->state.calls.value(), 2) << "only for the consumer it is enabled for";
    EXPECT_TRUE(log.contains("ERROR Pipeline: Exception in hook method: filter failed"));
}

// One report carries two media of the same source (Twin is a retitled copy) and a null entry. The
// pipeline keeps the first media per source, warns about the duplicate and the null, and calls the
// source view once.
TEST(PipelineRun, FoldsReportsIntoTheViews) {
    Harness h;
    h.add_consumer(TestConsumers::First);
    h.use_comparators();
    std::mutex mutex;
    std::vector<std::string> seen;
    test::Counter views;
    h.pipeline->set_media_view_callback([&](const pipeline::MediaView& view) {
        std::lock_guard lock(mutex);
        seen.clear();
        for (const auto& [origin, media] : view) {
            seen.push_back(media->metadata.title);
        }
        views.increment();
    });
    test::Counter source_views;
    h.pipeline->set_source_view_callback([&](const pipeline::SourceView&) { source_views.increment(); });
    test::LogCapture log;
    h.start();

    const auto song = make_media("Song", "org.a");
    h.report({song, retitled(*song, "Twin"), nullptr});
    ASSERT_TRUE(views.wait_for(1));
    {
        std::lock_guard lock(mutex);
        EXPECT_THAT(seen, ElementsAre("Song")) << "the first media of a source is kept";
    }
    EXPECT_TRUE(log.contains("WARNING Pipeline: Reported media is null"));
    EXPECT_TRUE(log.contains("WARNING Pipeline: handle_media: Duplicate source: org.a"));
    EXPECT_TRUE(
        log.contains("WARNING Pipeline: handle_media: skipping, received more than one media instance for "
                     "a single media source: org.a / Twin"));
    EXPECT_EQ(source_views.value(), 1);

    // A source report of a source the media already named changes nothing that is seen.
    EXPECT_TRUE(h.origin->report_sources({song->source, nullptr}));
    EXPECT_TRUE(log.wait_for("WARNING Pipeline: Reported source is null"));
    EXPECT_EQ(source_views.value(), 1);
}

// configure_hook starts a run in which the amender must reprocess the unchanged song with its new
// options. That run is held in slow and cancelled, yet the next run must still amend with
// options.a == 1.
TEST(PipelineRun, ACancelledRunLeavesWhatItWasToReprocessForTheNextRun) {
    Harness h;
    auto slow = h.add_filter(TestFilters::First);
    h.add_filter(TestFilters::Second);
    auto amender = h.add_amender(TestAmenders::First);
    auto consumer = h.add_consumer(TestConsumers::First, {TestAmenders::First});
    h.use_comparators();
    h.start();
    h.report({make_media("Song")});
    ASSERT_TRUE(consumer->state.calls.wait_for(1));

    // The reconfigured amender marks the run that follows, which is cancelled in its global modifiers.
    slow->state.blocker.arm();
    h.pipeline->configure_hook<AmenderOptions>(TestAmenders::First, [](auto& options) { options.a = 1; });
    ASSERT_TRUE(slow->state.blocker.wait_entered());
    // Disabling the second filter while the run is held in slow is the change that cancels that
    // run in its global modifiers.
    h.pipeline->global_hook_state(TestFilters::Second, false);

    ASSERT_TRUE(amender->state.calls.wait_for(2))
        << "the unchanged song is amended again with the new options";
    EXPECT_EQ(amender->seen_options().back().a, 1);
}

// The origin is added but start is never called, so the early report reaches no view callback even
// when the pipeline is destroyed.
TEST(PipelineRun, DropsReportsWhileInactive) {
    Harness h;
    h.add_consumer(TestConsumers::First);
    test::Counter views;
    h.pipeline->set_media_view_callback([&](const pipeline::MediaView&) { views.increment(); });
    h.pipeline->add_media_origin(h.origin);
    h.report({make_media("Early")});
    h.pipeline.reset(); // runs the queued report before it returns
    EXPECT_EQ(views.value(), 0);
}

} // namespace
