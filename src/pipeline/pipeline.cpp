/*
 * Sets up and tears down the pipeline: it starts the loop and background threads, registers hooks
 * and origins, switches activity and runs hook configuration jobs. Hooks, view callbacks and
 * origins are added under m_hooks_mutex. Adding the first origin marks the pipeline dirty, and
 * after that hooks and view callbacks can no longer be added. Locks are taken in the order handle
 * mutex, m_hooks_mutex, m_state_mutex. Hooks hold a reference handle whose pipeline pointer is
 * cleared on destruction, so their run requests then do nothing.
 */
#include "pipeline/pipeline.h"

#include <iostream>

namespace pipeline {

// The shared data is what detach() clears; every handle that shares it sees the pipeline as gone
// afterwards.
PipelineReferenceHandle::PipelineReferenceHandle(Pipeline* pipeline) {
    if (pipeline == nullptr) {
        throw std::invalid_argument("the pipeline cannot be null");
    }
    m_data = std::make_shared<SharedData>();
    m_data->pipeline = pipeline;
}

void PipelineReferenceHandle::request_run(HookType type, const std::vector<std::size_t>& ids) const {
    // A handle with no shared data does nothing.
    if (!m_data) {
        return;
    }
    // The handle mutex stays held for the whole call, so detach() in the destructor waits for a
    // run request in progress to finish before teardown goes on.
    std::lock_guard handle_lock(m_data->mutex);
    if (m_data->pipeline == nullptr) {
        return;
    }
    // Taken after the handle mutex, following the lock order.
    std::lock_guard hooks_lock(m_data->pipeline->m_hooks_mutex);
    m_data->pipeline->internal_fire_for_modified_hooks(type, ids);
}

bool PipelineReferenceHandle::attached() const {
    if (!m_data) {
        return false;
    }
    std::lock_guard lock(m_data->mutex);
    return m_data->pipeline != nullptr;
}

void PipelineReferenceHandle::detach() const {
    if (!m_data) {
        return;
    }
    std::lock_guard lock(m_data->mutex);
    m_data->pipeline = nullptr;
}

void report_configuration_error(const char* message) {
    // Holds the logger's output mutex so the message does not interleave with log lines.
    std::lock_guard lock(logging::Logger::output_mutex());
    if (message != nullptr) {
        std::cerr << "exception during hook configuration: " << message << std::endl;
    } else {
        std::cerr << "unknown exception during hook configuration: " << std::endl;
    }
}

Pipeline::Pipeline(std::shared_ptr<PlayerManager> player_manager, const PipelineOptions& options)
    : m_player_manager(std::move(player_manager)),
      m_options(options),
      m_reference_handle(this) {
    // Both threads start before the input pool gets its thread. The constructor then blocks on
    // m_loop_started_cv until m_loop_started is set.
    m_loop_thread = std::thread([this] { pipeline_loop(); });
    m_background_thread = std::thread([this] { background_loop(); });
    // One input thread means reports from all origins are handled one at a time.
    m_input_pool.set_threads(1);
    std::unique_lock lock(m_state_mutex);
    m_loop_started_cv.wait(lock, [this] { return m_loop_started; });
}

Pipeline::~Pipeline() {
    // Detaching first turns hook run requests into no-ops and, through the handle mutex, waits out
    // one already in progress.
    m_reference_handle.detach();
    {
        std::lock_guard lock(m_hooks_mutex);
        try {
            // Deactivating cancels running hooks and pauses the origins. With active false it
            // cannot fail for lack of a consumer.
            internal_active(false);
        } catch (const std::exception& e) {
            logging::error() << "Pipeline: Exception while deactivating: " << e.what();
        }
    }
    {
        std::lock_guard lock(m_background_mutex);
        m_background_stop = true;
    }
    m_background_cv.notify_all();
    // Also wakes waiters on m_jobs_done_cv, which the background loop no longer signals once
    // stopped.
    m_jobs_done_cv.notify_all();
    {
        std::lock_guard lock(m_state_mutex);
        m_loop_stop = true;
    }
    m_loop_cv.notify_all();
    {
        // Taken only once the loop thread has left its loop: no run can touch an origin after this.
        std::lock_guard loop_lock(m_loop_mutex);
        // Each origin call is wrapped, so a throwing origin does not stop the others from being
        // cleared, destroyed or joined.
        const auto guarded = [](const char* what, auto&& call) {
            try {
                call();
            } catch (const std::exception& e) {
                logging::error() << "Pipeline: Exception in media origin " << what << ": " << e.what();
            } catch (...) {
                logging::error() << "Pipeline: Unknown exception in media origin " << what;
            }
        };
        // The callbacks hold the origins: replacing them breaks that cycle.
        for (const auto& origin : m_origins) {
            guarded("callbacks", [&] {
                origin->on_media({});
                origin->on_source({});
            });
        }
        // Every origin is told to destroy before any join blocks, so the origins stop together
        // rather than one after another.
        for (const auto& origin : m_origins) {
            guarded("destroy", [&] { origin->destroy(); });
        }
        for (const auto& origin : m_origins) {
            guarded("join", [&] { origin->join(); });
        }
    }
    // A configuration job that is still running finishes before this join returns.
    m_background_thread.join();
    m_loop_thread.join();
    // The pools are destroyed after this body, consumer pool first; the input pool still runs the
    // reports it holds, which are dropped since the pipeline is inactive.
    m_reference_handle.detach();
}

void Pipeline::internal_register(const HookPtr& hook) {
    // Each hook gets its own mutex, which internal_hook_mutex later returns.
    m_hook_mutexes.emplace(hook, std::make_unique<std::mutex>());
    // Hooks start globally disabled; with enable_hooks_on_add they are switched on right away.
    m_globally_disabled.insert(hook);
    // Gives the hook a handle to request runs through.
    hook->m_reference_handle = m_reference_handle;
    if (m_options.enable_hooks_on_add) {
        internal_global_hook_state(hook, true);
    }
}

void Pipeline::insert_modifier(std::shared_ptr<Hook> hook) {
    if (!hook) {
        throw std::invalid_argument("the hook cannot be null");
    }
    std::lock_guard lock(m_hooks_mutex);
    // Set once an origin has been added; from then on hooks cannot be added.
    if (m_dirty.load()) {
        throw std::runtime_error("pipeline instance is dirty");
    }
    const auto store = [&](auto& map, auto cast) {
        // IDs are unique only within one kind. A tap and a filter may share an id, and a Modifier
        // lookup then finds the tap.
        if (map.contains(hook->id())) {
            throw std::invalid_argument("a hook with that ID has already been registered");
        }
        // A hook whose type() names a kind its class does not implement fails the cast and is
        // rejected.
        if (!cast) {
            throw std::invalid_argument("the hook does not have the correct class type");
        }
        map.emplace(hook->id(), std::move(cast));
    };
    switch (hook->type()) {
    case HookType::Tap:
        store(m_taps, std::dynamic_pointer_cast<Tap>(hook));
        break;
    case HookType::Filter:
        store(m_filters, std::dynamic_pointer_cast<Filter>(hook));
        break;
    case HookType::Transformer:
        store(m_transformers, std::dynamic_pointer_cast<Transformer>(hook));
        break;
    default:
        throw std::invalid_argument("the hook must be a modifier hook");
    }
    // m_modifiers keeps insertion order across all three kinds, and hooks() returns modifiers in
    // this order.
    m_modifiers.push_back(hook);
    m_hook_categories.emplace(hook, HookCategory::Global);
    internal_register(hook);
}

void Pipeline::add_amender(std::shared_ptr<Amender> amender) {
    if (!amender) {
        throw std::invalid_argument("the hook cannot be null");
    }
    std::lock_guard lock(m_hooks_mutex);
    if (m_dirty.load()) {
        throw std::runtime_error("pipeline instance is dirty");
    }
    // Amender ids are checked only against other amenders.
    if (m_amenders.contains(amender->id())) {
        throw std::invalid_argument("an amender with that ID has already been registered");
    }
    m_amenders.emplace(amender->id(), amender);
    // Modifiers and amenders start in the Global category; consumers get no category entry.
    m_hook_categories.emplace(amender, HookCategory::Global);
    internal_register(amender);
}

void Pipeline::add_consumer(std::shared_ptr<Consumer> consumer) {
    if (!consumer) {
        throw std::invalid_argument("the hook cannot be null");
    }
    std::lock_guard lock(m_hooks_mutex);
    if (m_dirty.load()) {
        throw std::runtime_error("pipeline instance is dirty");
    }
    if (m_consumers.contains(consumer->id())) {
        throw std::invalid_argument("a consumer with that ID has already been registered");
    }
    // Asked before anything is stored, so that a consumer that throws here leaves no trace.
    HookSet amenders;
    consumer->amenders(amenders);
    m_consumers.emplace(consumer->id(), consumer);
    // Only the ids of the consumer's amenders are kept.
    m_consumer_amenders[consumer->id()] = amenders.ids();
    internal_register(consumer);
}

void Pipeline::add_media_origin(std::shared_ptr<Origin> origin) {
    if (!origin) {
        throw std::invalid_argument("the origin cannot be null");
    }
    std::lock_guard lock(m_hooks_mutex);
    // Hooks can no longer be added after this, so the consumer count used below does not change.
    m_dirty.store(true);
    const OriginPtr key = origin;
    // The callbacks capture this and the origin as key and only enqueue, so an origin's thread
    // does not wait for m_state_mutex.
    origin->on_media([this, key](std::vector<MediaPtr> media) { handle_media_async(key, std::move(media)); });
    origin->on_source(
        [this, key](std::vector<SourcePtr> sources) { handle_sources_async(key, std::move(sources)); });
    // A new origin follows the current activity at once.
    origin->active(m_is_active);
    m_origins.push_back(std::move(origin));
    // One consumer-pool thread per consumer.
    m_consumer_pool.set_threads(m_consumers.size());
}

void Pipeline::set_media_view_callback(MediaViewCallback callback) {
    std::lock_guard lock(m_hooks_mutex);
    if (m_dirty.load()) {
        throw std::runtime_error("pipeline instance is dirty");
    }
    // handle_media and handle_sources read the callbacks under m_state_mutex, so they are set
    // under it too.
    std::lock_guard state_lock(m_state_mutex);
    m_media_view_callback = std::move(callback);
}

void Pipeline::set_source_view_callback(SourceViewCallback callback) {
    std::lock_guard lock(m_hooks_mutex);
    if (m_dirty.load()) {
        throw std::runtime_error("pipeline instance is dirty");
    }
    std::lock_guard state_lock(m_state_mutex);
    m_source_view_callback = std::move(callback);
}

Pipeline::HookPtr Pipeline::internal_find_hook(HookType type, std::size_t id) const {
    const auto find = [id](const auto& map) -> HookPtr {
        const auto found = map.find(id);
        return found == map.end() ? nullptr : HookPtr(found->second);
    };
    switch (type) {
    case HookType::Tap:
        return find(m_taps);
    case HookType::Filter:
        return find(m_filters);
    case HookType::Transformer:
        return find(m_transformers);
    // Modifier searches taps, then filters, then transformers, and returns the first hit.
    case HookType::Modifier:
        if (auto hook = find(m_taps)) {
            return hook;
        }
        if (auto hook = find(m_filters)) {
            return hook;
        }
        return find(m_transformers);
    case HookType::Amender:
        return find(m_amenders);
    case HookType::Consumer:
        return find(m_consumers);
    }
    // Reached only for a value outside the enum.
    return nullptr;
}

std::vector<std::shared_ptr<Hook>> Pipeline::hooks(HookType type) {
    std::lock_guard lock(m_hooks_mutex);
    std::vector<HookPtr> result;
    const auto append = [&result](const auto& map) {
        for (const auto& [id, hook] : map) {
            result.push_back(hook);
        }
    };
    switch (type) {
    case HookType::Modifier:
        // Returns a copy of all modifiers in insertion order.
        return m_modifiers;
    case HookType::Tap:
    case HookType::Filter:
    case HookType::Transformer:
        for (const auto& hook : m_modifiers) {
            if (hook->type() == type) {
                result.push_back(hook);
            }
        }
        return result;
    case HookType::Amender:
        append(m_amenders);
        return result;
    case HookType::Consumer:
        append(m_consumers);
        return result;
    }
    // A value outside the enum returns every hook: modifiers, then amenders, then consumers.
    result = m_modifiers;
    append(m_amenders);
    append(m_consumers);
    return result;
}

// True for the kinds that get a HookCategory entry when added.
bool Pipeline::is_modifier_or_amender(const std::shared_ptr<Hook>& hook) {
    switch (hook->type()) {
    case HookType::Tap:
    case HookType::Filter:
    case HookType::Transformer:
    case HookType::Amender:
        return true;
    default:
        return false;
    }
}

void Pipeline::require_registered_hook(const HookPtr& hook) const {
    // Compares the found pointer with the given one, so a different object with the same type and
    // id counts as unregistered.
    if (internal_find_hook(hook->type(), hook->id()) != hook) {
        throw std::invalid_argument("the hook is not registered");
    }
}

void Pipeline::require_registered_consumer(const ConsumerPtr& consumer) const {
    const auto found = m_consumers.find(consumer->id());
    if (found == m_consumers.end() || found->second != consumer) {
        throw std::invalid_argument("the consumer is not registered");
    }
}

// Returns the mutex made for the hook in internal_register.
std::mutex& Pipeline::internal_hook_mutex(const HookPtr& hook) const {
    return *at(m_hook_mutexes, hook);
}

void Pipeline::active(bool active) {
    std::lock_guard lock(m_hooks_mutex);
    internal_active(active);
}

bool Pipeline::active() {
    std::lock_guard lock(m_hooks_mutex);
    return m_is_active;
}

void Pipeline::request_run() {
    // Only sets a flag for the loop thread; nothing is requested while inactive.
    std::lock_guard lock(m_hooks_mutex);
    std::lock_guard state_lock(m_state_mutex);
    if (!m_is_active) {
        return;
    }
    m_run_requested = true;
    m_loop_cv.notify_all();
}

void Pipeline::request_media_view() {
    std::lock_guard state_lock(m_state_mutex);
    // Without a callback there is nothing to deliver, so no request is made.
    if (!m_is_active || !m_media_view_callback) {
        return;
    }
    m_media_view_requested = true;
    m_loop_cv.notify_all();
}

void Pipeline::request_source_view() {
    std::lock_guard state_lock(m_state_mutex);
    if (!m_is_active || !m_source_view_callback) {
        return;
    }
    m_source_view_requested = true;
    m_loop_cv.notify_all();
}

void Pipeline::internal_active(bool active) {
    std::lock_guard state_lock(m_state_mutex);
    if (!active) {
        // Running hooks are cancelled before the flag drops. Activating without a consumer throws
        // before anything changes.
        internal_cancel_running_hooks();
    } else if (m_consumers.empty()) {
        throw std::runtime_error("cannot activate pipeline without a consumer");
    }
    HookStateTracker tracker(*this, false);
    m_is_active = active;
    // An origin that throws is logged and skipped, so the other origins still switch and the new
    // flag stays set.
    for (const auto& origin : m_origins) {
        try {
            origin->active(m_is_active);
        } catch (const std::exception& e) {
            logging::error() << "Pipeline: Exception in media origin active: " << e.what();
        } catch (...) {
            logging::error() << "Pipeline: Unknown exception in media origin active";
        }
    }
    tracker.finish();
}

void Pipeline::background_loop() {
    std::unique_lock lock(m_background_mutex);
    while (true) {
        // Jobs and purges wait while a run is in progress, and stop wins over any pending work.
        m_background_cv.wait(lock, [this] {
            return m_background_stop ||
                   (!m_run_in_progress && (!m_jobs.empty() || !m_purge_requests.empty()));
        });
        if (m_background_stop) {
            return;
        }
        // Purges go before jobs. Each pass handles one consumer, purging it from both histories.
        if (!m_purge_requests.empty()) {
            const auto consumer = std::move(m_purge_requests.front());
            m_purge_requests.pop_front();
            m_history_selected.purge(consumer);
            m_history_published.purge(consumer);
            // m_jobs_done_cv is signalled only when both queues are empty.
            if (m_purge_requests.empty() && m_jobs.empty()) {
                m_jobs_done_cv.notify_all();
            }
            continue;
        }
        // The slot stays queued while the job runs: the loop waits for it, and later jobs of the same
        // hook are built on its value.
        const auto run = std::move(m_jobs.front().run);
        // The job runs unlocked so new jobs and purges can be queued in the meantime.
        lock.unlock();
        // A job that throws is reported to stderr and leaves result default-constructed.
        HookConfigureResult result;
        try {
            result = run();
        } catch (const std::exception& e) {
            report_configuration_error(e.what());
        } catch (...) {
            report_configuration_error(nullptr);
        }
        // Fires a run for the hook only when the job succeeded, named a hook and
        // run_on_hook_configured is set.
        if (result.success && result.hook && m_options.run_on_hook_configured) {
            std::lock_guard hooks_lock(m_hooks_mutex);
            try {
                if (m_options.cancel_running_hooks) {
                    internal_cancel_running_hooks();
                }
                internal_fire_for_modified_hooks(result.hook->type(), {result.hook->id()});
            } catch (const std::exception& e) {
                logging::error() << "Pipeline: Exception after hook configuration: " << e.what();
            }
        }
        lock.lock();
        // Popped only now, after the job and its follow-up run request are done.
        m_jobs.pop_front();
        if (m_jobs.empty() && m_purge_requests.empty()) {
            m_jobs_done_cv.notify_all();
        }
    }
}

} // namespace pipeline
