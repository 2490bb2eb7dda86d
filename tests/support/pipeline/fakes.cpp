#include "support/pipeline/fakes.h"

#include <stdexcept>
#include <utility>

namespace test::pipeline {

std::shared_ptr<const Media> make_media(const std::string& title, const std::string& player, bool playing) {
    // The player name fills both player fields of the source and the other arguments are fixed, so
    // two media made here differ only in title, player and playing state.
    const media::MediaSource source(media::MediaPlayer(MediaInterface::MacMediaRemote, player, player));
    return std::make_shared<const Media>(source, MediaMetadata(title, "Artist", "Album"), playing, 180000);
}

std::shared_ptr<const Media> retitled(const Media& media, const std::string& title) {
    // The change is made on a copy, so the media passed in, which others may share, keeps its
    // title.
    auto copy = std::make_shared<Media>(media);
    copy->metadata.title = title;
    return copy;
}

std::shared_ptr<::pipeline::MediaComparator<Media>>
TestComparatorFactory::create(std::function<bool(media::MediaComparisonAttribute)> predicate) const {
    return std::make_shared<media::MediaComparator>(std::move(predicate));
}

void EventLog::add(std::string event) {
    std::lock_guard lock(m_mutex);
    m_events.push_back(std::move(event));
}

std::vector<std::string> EventLog::events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
}

void EventLog::clear() {
    std::lock_guard lock(m_mutex);
    m_events.clear();
}

// Arming resets every flag, so one Blocker can be reused across steps; a release() after arm() but
// before pass() lets that pass() return at once.
void Blocker::arm() {
    std::lock_guard lock(m_mutex);
    m_armed = true;
    m_released = false;
    m_cancelled = false;
    m_entered = false;
}

void Blocker::release() {
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
    }
    m_cv.notify_all();
}

void Blocker::cancel() {
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
    }
    m_cv.notify_all();
}

void Blocker::pass() {
    std::unique_lock lock(m_mutex);
    // An unarmed blocker lets every call through without waiting.
    if (!m_armed) {
        return;
    }
    // Disarming before the wait means only one caller per arm() is held; calls that arrive
    // meanwhile pass straight through.
    m_armed = false;
    m_entered = true;
    m_cv.notify_all();
    // The wait has no timeout: a held call stays until release() or cancel().
    m_cv.wait(lock, [this] { return m_released || m_cancelled; });
}

bool Blocker::wait_entered(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    // m_entered stays true until the next arm(), so a late wait_entered() still succeeds.
    return m_cv.wait_for(lock, timeout, [this] { return m_entered; });
}

bool Blocker::cancelled() const {
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

void FakeHookState::record(const char* event) const {
    // Without a log, recording is a no-op.
    if (m_log) {
        m_log->add(std::string(event) + " " + m_name);
    }
}

FakeFilter::FakeFilter(TestFilters id, std::shared_ptr<EventLog> log, HookType type)
    : state("filter " + std::to_string(static_cast<std::size_t>(id)), std::move(log)),
      m_id(id),
      m_type(type) {}

bool FakeFilter::operator()(PipelineElement& element) {
    state.calls.increment();
    state.blocker.pass();
    // Without `decide`, the filter passes every element.
    return decide ? decide(element) : true;
}

FakeTransformer::FakeTransformer(TestTransformers id, std::shared_ptr<EventLog> log)
    : state("transformer " + std::to_string(static_cast<std::size_t>(id)), std::move(log)),
      m_id(id) {}

void FakeTransformer::operator()(PipelineElement& element) {
    state.calls.increment();
    if (change) {
        change(element);
    }
}

FakeAmender::FakeAmender(TestAmenders id, std::shared_ptr<EventLog> log)
    : state("amender " + std::to_string(static_cast<std::size_t>(id)), std::move(log)),
      m_id(id) {}

void FakeAmender::operator()(PipelineElement& element) {
    {
        // Options and title are recorded before the blocker, so a test sees them while the amender
        // is held.
        std::lock_guard lock(m_mutex);
        m_seen_options.push_back(options());
        m_seen_titles.push_back(std::as_const(element).media()->metadata.title);
    }
    state.calls.increment();
    state.blocker.pass();
    // The cancel flag is read after the blocker, so a cancel issued while the call was held is
    // observed.
    if (cancel_requested()) {
        saw_cancel_flag.store(true);
    }
    if (throw_in_call.load()) {
        throw std::runtime_error("amender failed");
    }
    if (change) {
        change(element);
    }
}

void FakeAmender::configured() {
    // The run is checked before the blocker and counting, and the throw comes last, so a refused
    // configuration is still counted.
    if (run_in_progress && run_in_progress()) {
        configured_during_run.store(true);
    }
    configure_blocker.pass();
    configured_calls.increment();
    if (throw_in_configured.load()) {
        throw std::runtime_error("configuration refused");
    }
}

std::vector<AmenderOptions> FakeAmender::seen_options() const {
    std::lock_guard lock(m_mutex);
    return m_seen_options;
}

std::vector<std::string> FakeAmender::seen_titles() const {
    std::lock_guard lock(m_mutex);
    return m_seen_titles;
}

FakeConsumer::FakeConsumer(TestConsumers id, std::shared_ptr<EventLog> log)
    : state("consumer " + std::to_string(static_cast<std::size_t>(id)), std::move(log)),
      m_id(id) {}

void FakeConsumer::media(std::vector<PipelineElementSelector>& selectors) {
    // A `choose` function replaces the default selection entirely.
    if (choose) {
        choose(selectors);
        return;
    }
    for (const auto& selector : selectors) {
        // With no selections each selector gets select() with no argument; otherwise it gets
        // select(info) once for each info.
        if (selections.empty()) {
            selector.select();
        }
        for (const auto& info : selections) {
            selector.select(info);
        }
    }
}

void FakeConsumer::attributes(const PipelineElement& /*element*/, PipelineAttributesSelector& selector) {
    attribute_calls.increment();
    for (const auto attribute : compared) {
        selector.select(attribute);
    }
}

void FakeConsumer::amenders(HookSelection& selection) {
    // The throw comes before any selection, so a refusal selects no amender.
    if (throw_in_amenders.load()) {
        throw std::runtime_error("no amenders today");
    }
    for (const auto id : declared_amenders) {
        selection.select(id);
    }
}

void FakeConsumer::operator()(const PipelineElement& element) {
    // handing_over is true while the call is held and recording; the media is copied so later
    // changes to the element do not alter what the test reads, and calls are counted only after
    // the record is stored.
    handing_over.store(true);
    state.blocker.pass();
    {
        std::lock_guard lock(m_mutex);
        m_received.push_back(std::make_shared<const Media>(*element.media()));
        m_received_options.push_back(options());
    }
    handing_over.store(false);
    state.calls.increment();
}

std::vector<std::shared_ptr<const Media>> FakeConsumer::received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

std::vector<ConsumerOptions> FakeConsumer::received_options() const {
    std::lock_guard lock(m_mutex);
    return m_received_options;
}

std::vector<std::string> FakeConsumer::received_titles() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> titles;
    for (const auto& media : m_received) {
        titles.push_back(media->metadata.title);
    }
    return titles;
}

FakeOrigin::~FakeOrigin() {
    // destroy() clears the callbacks and sets the stop flag first, so the flood thread's next
    // report fails and it returns before the join.
    destroy();
    join();
}

void FakeOrigin::on_media(MediaCallback callback) {
    std::lock_guard lock(m_mutex);
    m_media = std::move(callback);
}

void FakeOrigin::on_source(SourceCallback callback) {
    std::lock_guard lock(m_mutex);
    m_sources = std::move(callback);
}

void FakeOrigin::active(bool active) {
    std::lock_guard lock(m_mutex);
    m_active_calls.push_back(active);
}

void FakeOrigin::destroy() {
    // The stop flag is set before taking the lock, so the flood loop ends at its next round even
    // while a report holds the lock.
    m_stop.store(true);
    std::lock_guard lock(m_mutex);
    m_destroyed = true;
    m_media = nullptr;
    m_sources = nullptr;
}

void FakeOrigin::join() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool FakeOrigin::report(std::vector<std::shared_ptr<const Media>> media) {
    // Called with the origin's lock held, as an origin must not let a report race destroy().
    std::lock_guard lock(m_mutex);
    // The callback runs under the origin's lock, so destroy() waits for a report in progress; the
    // callback must not call back into the origin's locked methods, as std::mutex is not
    // recursive.
    if (!m_media) {
        return false;
    }
    m_media(std::move(media));
    return true;
}

bool FakeOrigin::report_sources(std::vector<std::shared_ptr<const media::MediaSource>> sources) {
    std::lock_guard lock(m_mutex);
    if (!m_sources) {
        return false;
    }
    m_sources(std::move(sources));
    return true;
}

void FakeOrigin::flood(std::function<std::vector<std::shared_ptr<const Media>>(std::size_t round)> make) {
    // Only one flood per origin: assigning to a std::thread that is still joinable calls
    // std::terminate. Rounds are numbered from 0, and m_rounds counts only reports that reached a
    // callback.
    m_thread = std::thread([this, make = std::move(make)] {
        for (std::size_t round = 0; !m_stop.load(); ++round) {
            if (!report(make(round))) {
                return;
            }
            m_rounds.fetch_add(1);
        }
    });
}

std::vector<bool> FakeOrigin::active_calls() const {
    std::lock_guard lock(m_mutex);
    return m_active_calls;
}

bool FakeOrigin::destroyed() const {
    std::lock_guard lock(m_mutex);
    return m_destroyed;
}

} // namespace test::pipeline
