// The media pipeline's speed: the time from an origin's report to the consumer's hand-over, and the
// reports per second it folds in while runs go on.

#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "media/media.h"
#include "media/media_comparator.h"
#include "pipeline/pipeline.h"
#include "util/logging.h"

namespace {

using MediaList = std::vector<std::shared_ptr<const Media>>;

// Hook ids for the test hooks. `register_hook_ids` registers each enum with the pipeline, and each
// hook reports its value cast to `std::size_t` from `id()`.
enum class BenchFilters : std::size_t { First, Second, Third };
enum class BenchAmenders : std::size_t { First, Second };
enum class BenchConsumers : std::size_t { Only };

// Counts to a target that another thread waits for.
class Tally {
public:
    // The count rises under the lock and the notification follows its release. A waiter that wakes
    // therefore finds the new count and does not block on the mutex first.
    void add(std::size_t n = 1) {
        {
            std::lock_guard lock(m_mutex);
            m_count += n;
        }
        m_cv.notify_all();
    }

    void wait_for(std::size_t target) {
        std::unique_lock lock(m_mutex);
        // The predicate also returns at once when the target was reached before the call, and it
        // absorbs spurious wakeups.
        m_cv.wait(lock, [&] { return m_count >= target; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::size_t m_count = 0;
};

// `report` calls the callback under the same mutex that `on_media` takes to replace it. A callback
// is therefore never replaced or cleared while it runs, and a report made before a callback is set
// is dropped.
class Origin final : public pipeline::PipelineMediaOrigin {
public:
    void on_media(MediaCallback callback) override {
        std::lock_guard lock(m_mutex);
        m_callback = std::move(callback);
    }
    void on_source(SourceCallback) override {}
    void active(bool) override {}
    // Clears the callback by setting an empty one, so later reports reach nothing.
    void destroy() override { on_media({}); }
    void join() override {}

    void report(const MediaList& media) {
        std::lock_guard lock(m_mutex);
        if (m_callback) {
            m_callback(media);
        }
    }

private:
    std::mutex m_mutex;
    MediaCallback m_callback;
};

class PassFilter final : public pipeline::Filter {
public:
    explicit PassFilter(BenchFilters id) : m_id(id) {}
    std::size_t id() const override { return static_cast<std::size_t>(m_id); }
    const MediaInterfaces& media_interfaces() const override { return DesktopMediaInterfaces; }
    // Returns true for every element.
    bool operator()(pipeline::PipelineElement&) override { return true; }

private:
    BenchFilters m_id;
};

class NoopAmender final : public pipeline::Amender {
public:
    explicit NoopAmender(BenchAmenders id) : m_id(id) {}
    std::size_t id() const override { return static_cast<std::size_t>(m_id); }
    void operator()(pipeline::PipelineElement&) override {}

private:
    BenchAmenders m_id;
};

struct NewestFirst {
    // Orders by `created_at` from the latest to the earliest.
    bool operator()(const Media& a, const Media& b) const { return a.created_at > b.created_at; }
};

class Consumer final : public pipeline::BaseConsumer<NewestFirst> {
public:
    std::size_t id() const override { return 0; }
    // Every selector selects both amenders.
    void media(std::vector<pipeline::PipelineElementSelector>& selectors) override {
        for (const auto& selector : selectors) {
            selector.select({BenchAmenders::First});
            selector.select({BenchAmenders::Second});
        }
    }
    void amenders(pipeline::HookSelection& selection) override {
        selection.select(BenchAmenders::First);
        selection.select(BenchAmenders::Second);
    }
    // Counts one on `handed` per hand-over, and `BM_ReportToHandOver` waits on that count.
    void operator()(const pipeline::PipelineElement&) override { handed.add(); }

    Tally handed;
};

class ComparatorFactory final
    : public pipeline::MediaComparatorFactory<Media, media::MediaComparisonAttribute> {
public:
    std::shared_ptr<pipeline::MediaComparator<Media>>
    create(std::function<bool(media::MediaComparisonAttribute)> predicate) const override {
        // Wraps each predicate in a `media::MediaComparator`.
        return std::make_shared<media::MediaComparator>(std::move(predicate));
    }
};

// The log line of every run would dominate the figures.
class NullBuffer final : public std::streambuf {
protected:
    // Returns `c` rather than end-of-file, so the stream takes every character as written and the
    // characters go nowhere.
    int overflow(int c) override { return c; }
};

void silence_log() {
    // Static, so the buffer outlives this call while `std::cerr` keeps writing into it.
    static NullBuffer null;
    // The swap holds the logger's output mutex, so it never happens in the middle of a log line.
    std::lock_guard lock(logging::Logger::output_mutex());
    std::cerr.rdbuf(&null);
}

// One consumer, three filters, two no-op amenders and one origin, as the application assembles them.
struct Setup {
    Setup() {
        // Done first, before the pipeline exists to log anything.
        silence_log();
        pipeline->register_hook_ids<BenchFilters>(pipeline::HookType::Filter);
        pipeline->register_hook_ids<BenchAmenders>(pipeline::HookType::Amender);
        pipeline->register_hook_ids<BenchConsumers>(pipeline::HookType::Consumer);
        for (auto id : {BenchFilters::First, BenchFilters::Second, BenchFilters::Third}) {
            pipeline->insert_modifier(std::make_shared<PassFilter>(id));
        }
        pipeline->add_amender(std::make_shared<NoopAmender>(BenchAmenders::First));
        pipeline->add_amender(std::make_shared<NoopAmender>(BenchAmenders::Second));
        pipeline->add_consumer(consumer);
        pipeline->set_media_comparator_factory(std::make_shared<ComparatorFactory>());
        // Each media view the pipeline publishes counts one on `folded`, and `BM_SustainedReports`
        // waits on that count.
        pipeline->set_media_view_callback([this](const pipeline::MediaView&) { folded.add(); });
        pipeline->add_media_origin(origin);
        // Activated last, once every hook, the comparator factory and the origin are in place.
        pipeline->active(true);
    }

    // Two versions of `count` media, one per player, that differ in every title.
    static std::vector<MediaList> alternating(std::size_t count) {
        // With `count` = 2: `versions[0]` holds org.example.player0 and player1, both titled
        // "Title 0", and `versions[1]` holds the same players titled "Title 1".
        std::vector<MediaList> versions(2);
        for (std::size_t i = 0; i < count; ++i) {
            const auto player = "org.example.player" + std::to_string(i);
            const media::MediaSource source(
                media::MediaPlayer(MediaInterface::MacMediaRemote, player, player));
            for (std::size_t v = 0; v < versions.size(); ++v) {
                const MediaMetadata metadata("Title " + std::to_string(v), "Artist", "Album");
                versions[v].push_back(std::make_shared<const Media>(source, metadata, true, 180000));
            }
        }
        return versions;
    }

    std::shared_ptr<Consumer> consumer = std::make_shared<Consumer>();
    std::shared_ptr<Origin> origin = std::make_shared<Origin>();
    Tally folded;
    // Declared last, so it is destroyed first, before the origin, the consumer and the `folded`
    // tally that its callbacks reach.
    std::unique_ptr<pipeline::Pipeline> pipeline =
        std::make_unique<pipeline::Pipeline>(nullptr, pipeline::PipelineOptions{});
};

// Report to hand-over of every item: each report changes all `count` items.
void BM_ReportToHandOver(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    Setup setup;
    const auto versions = Setup::alternating(count);
    std::size_t handed = 0;
    std::size_t round = 0;
    for (auto _ : state) {
        // The tally is never reset, so the target is cumulative. It rises by `count` before each
        // report, so the wait covers every item of this report.
        handed += count;
        // Reports alternate between the two versions, so each report changes the title of every
        // item against the one before it.
        setup.origin->report(versions[round++ % 2]);
        setup.consumer->handed.wait_for(handed);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(handed));
    // Records the item count of each report next to the timings.
    state.counters["items"] = static_cast<double>(count);
}
BENCHMARK(BM_ReportToHandOver)->Arg(1)->Arg(10)->Arg(100)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Reports folded in per second while the loop runs for them: batches of reports as fast as the origin
// can make them, each batch waited for until the pipeline has taken every report in.
void BM_SustainedReports(benchmark::State& state) {
    // Each iteration reports 1000 times before it waits once.
    constexpr std::size_t batch = 1000;
    Setup setup;
    const auto versions = Setup::alternating(static_cast<std::size_t>(state.range(0)));
    std::size_t reported = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < batch; ++i) {
            setup.origin->report(versions[reported++ % 2]);
        }
        // Waits until the views folded in have caught up with every report made so far.
        setup.folded.wait_for(reported);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(reported));
}
BENCHMARK(BM_SustainedReports)->Arg(1)->Arg(10)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
