#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/media.h"
#include "media/media_comparator.h"
#include "pipeline/hook.h"
#include "pipeline/media_comparator_factory.h"
#include "pipeline/media_origin.h"
#include "support/wait.h"

// Fakes of everything that plugs into pipeline::Pipeline: origins, filters, transformers, amenders and
// consumers that record what the pipeline does to them and can be made to block or throw.
namespace test::pipeline {

using ::pipeline::AmenderSelectionInfo;
using ::pipeline::HookSelection;
using ::pipeline::HookType;
using ::pipeline::PipelineAttributesSelector;
using ::pipeline::PipelineElement;
using ::pipeline::PipelineElementSelector;
using ::pipeline::PostAmenderSelector;

// Hook ids of the tests, registered with the pipeline like the application's own enumerations.
enum class TestTaps : std::size_t { First = 0 };
enum class TestFilters : std::size_t { First = 0, Second = 1, Third = 2 };
enum class TestTransformers : std::size_t { First = 0, Second = 1 };
enum class TestAmenders : std::size_t { First = 0, Second = 1, Third = 2, Fourth = 3 };
enum class TestConsumers : std::size_t { First = 0, Second = 1, Third = 2 };

// A Media of one desktop player; `player` is its bundle identifier.
std::shared_ptr<const Media>
make_media(const std::string& title, const std::string& player = "org.example.player", bool playing = true);
// The same media with another title (same source, so the same pipeline element).
std::shared_ptr<const Media> retitled(const Media& media, const std::string& title);

// Makes media::MediaComparator objects, as the application's factory does.
class TestComparatorFactory final
    : public ::pipeline::MediaComparatorFactory<Media, media::MediaComparisonAttribute> {
public:
    std::shared_ptr<::pipeline::MediaComparator<Media>>
    create(std::function<bool(media::MediaComparisonAttribute)> predicate) const override;
};

// Hook events in the order they happened, shared by the fakes of one test ("enabled filter 0").
class EventLog {
public:
    void add(std::string event);
    std::vector<std::string> events() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// Makes a hook call wait, once armed, until the test releases it or the pipeline cancels the hook.
class Blocker {
public:
    void arm();
    void release();
    void cancel();
    // Called inside the hook; returns at once unless armed. Disarms itself.
    void pass();
    bool wait_entered(std::chrono::milliseconds timeout = test::default_timeout);
    bool cancelled() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_armed = false;
    bool m_released = false;
    bool m_cancelled = false;
    bool m_entered = false;
};

// Options that every configuration job stores, like the Discord consumer's.
struct ConsumerOptions {
    int a = 0;
    int b = 0;
};

// Options that a configuration job skips when unchanged, like the amenders' own.
struct AmenderOptions {
    int a = 0;
    int b = 0;
    friend bool operator==(const AmenderOptions&, const AmenderOptions&) = default;
};
inline bool hook_options_unchanged(const AmenderOptions& current, const AmenderOptions& next) {
    return current == next;
}

// What every fake records about the calls the pipeline makes into it.
class FakeHookState {
public:
    FakeHookState(std::string name, std::shared_ptr<EventLog> log)
        : m_name(std::move(name)),
          m_log(std::move(log)) {}

    void record(const char* event) const;

    test::Counter calls;
    Blocker blocker;

private:
    std::string m_name;
    std::shared_ptr<EventLog> m_log;
};

class FakeFilter final : public ::pipeline::Filter {
public:
    explicit FakeFilter(TestFilters id, std::shared_ptr<EventLog> log = nullptr,
                        HookType type = HookType::Filter);

    HookType type() const override { return m_type; }
    std::size_t id() const override { return static_cast<std::size_t>(m_id); }
    const MediaInterfaces& media_interfaces() const override { return interfaces; }
    const PlayerNumbers& well_known_players() const override { return players; }
    void enabled() override { state.record("enabled"); }
    void disabled() override { state.record("disabled"); }
    void cancelled() override { state.blocker.cancel(); }
    bool operator()(PipelineElement& element) override;

    // Set before registration.
    std::function<bool(PipelineElement&)> decide;
    MediaInterfaces interfaces;
    PlayerNumbers players;
    FakeHookState state;

private:
    TestFilters m_id;
    HookType m_type;
};

class FakeTransformer final : public ::pipeline::Transformer {
public:
    explicit FakeTransformer(TestTransformers id, std::shared_ptr<EventLog> log = nullptr);

    std::size_t id() const override { return static_cast<std::size_t>(m_id); }
    void enabled() override { state.record("enabled"); }
    void disabled() override { state.record("disabled"); }
    void operator()(PipelineElement& element) override;

    std::function<void(PipelineElement&)> change;
    FakeHookState state;

private:
    TestTransformers m_id;
};

class FakeAmender final : public ::pipeline::ConfigurableAmender<AmenderOptions> {
public:
    explicit FakeAmender(TestAmenders id, std::shared_ptr<EventLog> log = nullptr);

    std::size_t id() const override { return static_cast<std::size_t>(m_id); }
    void enabled() override { state.record("enabled"); }
    void disabled() override { state.record("disabled"); }
    void cancelled() override {
        cancel_calls.increment();
        state.blocker.cancel();
    }
    void operator()(PipelineElement& element) override;
    void configured() override;

    // The options in force at each call, and the titles of the media, in call order.
    std::vector<AmenderOptions> seen_options() const;
    std::vector<std::string> seen_titles() const;

    // Set before registration.
    std::function<void(PipelineElement&)> change;
    std::atomic<bool> throw_in_call{false};
    std::atomic<bool> throw_in_configured{false};
    // Consulted in configured(): whether a run is handing an element over right now.
    std::function<bool()> run_in_progress;
    std::atomic<bool> configured_during_run{false};
    FakeHookState state;
    test::Counter configured_calls;
    test::Counter cancel_calls;
    // Whether the hook's cancel flag was up when a blocked call resumed.
    std::atomic<bool> saw_cancel_flag{false};
    Blocker configure_blocker;

private:
    TestAmenders m_id;
    mutable std::mutex m_mutex;
    std::vector<AmenderOptions> m_seen_options;
    std::vector<std::string> m_seen_titles;
};

// Orders candidates by title, so that tests know the order.
struct TitleOrder {
    bool operator()(const Media& a, const Media& b) const { return a.metadata.title < b.metadata.title; }
};

class FakeConsumer final : public ::pipeline::ConfigurableConsumer<ConsumerOptions, TitleOrder> {
public:
    explicit FakeConsumer(TestConsumers id, std::shared_ptr<EventLog> log = nullptr);

    std::size_t id() const override { return static_cast<std::size_t>(m_id); }
    void enabled() override { state.record("enabled"); }
    void disabled() override { state.record("disabled"); }
    void media(std::vector<PipelineElementSelector>& selectors) override;
    void attributes(const PipelineElement& element, PipelineAttributesSelector& selector) override;
    void amenders(HookSelection& selection) override;
    void operator()(const PipelineElement& element) override;
    void configured() override { configured_calls.increment(); }

    // Asks the pipeline, through the hook's handle, to run again for these consumer ids.
    void request_run(const std::vector<std::size_t>& ids) const {
        reference_handle().request_run(HookType::Consumer, ids);
    }
    bool attached() const { return reference_handle().attached(); }

    // Every media handed over, in order, and the options in force at each hand-over.
    std::vector<std::shared_ptr<const Media>> received() const;
    std::vector<ConsumerOptions> received_options() const;
    std::vector<std::string> received_titles() const;

    // Set before registration. By default every candidate is selected with `selections` (or with an
    // empty info when there are none).
    std::function<void(std::vector<PipelineElementSelector>&)> choose;
    std::vector<AmenderSelectionInfo> selections;
    std::vector<std::size_t> declared_amenders;
    std::vector<media::MediaComparisonAttribute> compared;
    std::atomic<bool> throw_in_amenders{false};
    FakeHookState state;
    test::Counter configured_calls;
    test::Counter attribute_calls;
    // True while the consumer is being handed an element.
    std::atomic<bool> handing_over{false};

private:
    TestConsumers m_id;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<const Media>> m_received;
    std::vector<ConsumerOptions> m_received_options;
};

// An origin driven by the test: report() calls the pipeline's callback on the calling thread; flood()
// reports from its own thread as fast as it can until the origin is destroyed.
class FakeOrigin final : public ::pipeline::PipelineMediaOrigin {
public:
    ~FakeOrigin() override;

    void on_media(MediaCallback callback) override;
    void on_source(SourceCallback callback) override;
    void active(bool active) override;
    void destroy() override;
    void join() override;

    // False when no callback is installed.
    bool report(std::vector<std::shared_ptr<const Media>> media);
    bool report_sources(std::vector<std::shared_ptr<const media::MediaSource>> sources);
    void flood(std::function<std::vector<std::shared_ptr<const Media>>(std::size_t round)> make);

    std::vector<bool> active_calls() const;
    bool destroyed() const;
    std::size_t flood_rounds() const { return m_rounds.load(); }

private:
    mutable std::mutex m_mutex;
    MediaCallback m_media;
    SourceCallback m_sources;
    std::vector<bool> m_active_calls;
    bool m_destroyed = false;
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_rounds{0};
    std::thread m_thread;
};

} // namespace test::pipeline
