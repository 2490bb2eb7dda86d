#pragma once

#include <atomic>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "media/media.h"
#include "media/media_comparator.h"
#include "media/player_manager.h"
#include "pipeline/consumer_media_history.h"
#include "pipeline/hook.h"
#include "pipeline/media_comparator_factory.h"
#include "pipeline/media_origin.h"
#include "pipeline/media_state.h"
#include "pipeline/pipeline_media.h"
#include "pipeline/reference_handle.h"
#include "pipeline/thread_pool.h"
#include "util/logging.h"

namespace pipeline {

struct PipelineOptions {
    // Every registered hook is at once switched on globally.
    bool enable_hooks_on_add = true;
    // A hook whose effective state flips on, or off, or whose configuration job succeeded, is marked
    // modified (consumers, amenders) or requests a run (modifiers).
    bool run_on_hook_enabled = true;
    bool run_on_hook_disabled = true;
    bool run_on_hook_configured = true;
    // Before any of those re-runs is requested, the hooks running at that moment are cancelled.
    bool cancel_running_hooks = true;
    // Installing the comparator factory also gives the media state its change comparator.
    bool default_change_comparator = true;
};

// The media pipeline: reports from media origins flow through taps, filters and transformers, then per
// consumer through selection, consumer-specific modifiers and amenders to the consumers, on the
// pipeline's own threads (a loop thread, a background thread for configuration jobs and purges, a
// one-worker input pool for reports and a consumer pool with one worker per consumer).
//
// Set-up (registration, comparator factory, view callbacks) happens on one thread before the first
// origin is added or any hook is called; after that the pipeline is "dirty" and refuses new hooks.
// While the pipeline is inactive no hook counts as enabled and no hook is called. Hook failures are
// logged and never reach the caller, except from Consumer::amenders() during add_consumer().
class Pipeline {
public:
    using Origin = PipelineMediaOrigin;
    using PipelineMedia = pipeline::PipelineMedia;
    using ConsumerData = pipeline::ConsumerData;
    using MediaState = pipeline::MediaState;
    using MediaStateUpdate = pipeline::MediaStateUpdate;
    using MediaSourceState = pipeline::MediaSourceState;
    using MediaSourceStateUpdate = pipeline::MediaSourceStateUpdate;
    using ConsumerMediaHistory = pipeline::ConsumerMediaHistory;
    using Selection = ConsumerMediaHistory::Selection;

    // Both are called on the input worker with the run-state lock held: they must return at once and
    // must not call the pipeline or throw.
    using MediaViewCallback = std::function<void(const MediaView& view)>;
    using SourceViewCallback = std::function<void(const SourceView& view)>;

    using AttributePredicate = std::function<bool(std::size_t attribute)>;
    using ComparatorFactoryFunction =
        std::function<std::shared_ptr<pipeline::MediaComparator<Media>>(AttributePredicate predicate)>;

    struct HookConfigureResult {
        std::shared_ptr<Hook> hook;
        bool success = false; // new options were stored and configured() returned normally
    };

    // A queued change of a hook's options, run on the background thread under the hook's own mutex.
    template <typename O>
    struct HookConfigureJob {
        std::mutex* hook_mutex;
        std::shared_ptr<WithHookOptions<O>> target;
        std::shared_ptr<const O> new_options;

        HookConfigureResult operator()() const;
    };

    // A null registry means that no player is in the catalogue.
    Pipeline(std::shared_ptr<PlayerManager> player_manager, const PipelineOptions& options);
    // Deactivates, stops the threads, destroys and joins the origins. Queued jobs are discarded.
    ~Pipeline();

    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Maps the id enumeration E to its hook type (replacing an earlier mapping).
    template <typename E>
    void register_hook_ids(HookType type);

    // Registration, on the set-up thread. All throw std::invalid_argument "the hook cannot be null" and
    // std::runtime_error "pipeline instance is dirty" once set-up is over, and std::invalid_argument for
    // an id already taken in the hook's type ("a hook with that ID has already been registered", "an
    // amender ...", "a consumer ..."); insert_modifier also for a hook that is no tap, filter or
    // transformer ("the hook must be a modifier hook", "the hook does not have the correct class type").
    // What the consumer's amenders() throws reaches the caller, and nothing is registered then.
    void insert_modifier(std::shared_ptr<Hook> hook);
    void add_amender(std::shared_ptr<Amender> amender);
    void add_consumer(std::shared_ptr<Consumer> consumer);
    // Ends set-up. The origin reports from its own threads at once.
    void add_media_origin(std::shared_ptr<Origin> origin);
    void set_media_view_callback(MediaViewCallback callback);
    void set_source_view_callback(SourceViewCallback callback);
    // Throws std::invalid_argument "the factory cannot be null", std::runtime_error "pipeline instance
    // is dirty".
    template <typename A>
    void set_media_comparator_factory(std::shared_ptr<MediaComparatorFactory<Media, A>> factory);
    template <typename F>
    requires std::derived_from<F, MediaComparatorFactory<Media, typename F::attribute_type>>
    void set_media_comparator_factory(std::shared_ptr<F> factory) {
        set_media_comparator_factory<typename F::attribute_type>(std::move(factory));
    }

    // Lookups. find_hook throws std::runtime_error "type for hook ID not registered" for an
    // unregistered enumeration and gives an empty pointer for an unknown id.
    std::vector<std::shared_ptr<Hook>> hooks(HookType type);
    template <typename E>
    std::shared_ptr<Hook> find_hook(E id);
    // Throws std::invalid_argument "the hook does not have the expected type" when the hook is no T.
    template <typename T, typename E>
    std::shared_ptr<T> find_hook_as(E id);
    static bool is_modifier_or_amender(const std::shared_ptr<Hook>& hook);

    // Switches; each tells the hooks whose effective state flips and requests the runs the options ask
    // for. Throw std::invalid_argument for unknown or unsuitable hooks.
    template <typename E>
    void global_hook_state(E id, bool enabled);
    // Whether the hook is switched on globally (active or not); throws like the setter.
    template <typename E>
    bool global_hook_state(E id);
    void hook_category(const std::shared_ptr<Hook>& hook, HookCategory category);
    void consumer_hook_state(const std::shared_ptr<Hook>& hook, const std::shared_ptr<Consumer>& consumer,
                             bool enabled);

    // Queues a change of the options of hook `id`: `change` runs at once on a copy of the newest value
    // (the one of the last job still queued for that hook, else the current one), and the background
    // thread stores the result between runs. Throws std::invalid_argument "no hook with that ID is
    // registered", or "the hook does not have options of that type"; what `change` throws reaches the
    // caller and nothing is queued. `change` runs with the pipeline's locks held: keep it trivial.
    template <typename O, typename E>
    void configure_hook(E id, std::function<void(O&)> change);

    // Activation calls enabled() on every hook that becomes enabled, deactivation cancels running hooks
    // and calls disabled(). Activation throws std::runtime_error "cannot activate pipeline without a
    // consumer".
    void active(bool active);
    bool active();

    // Requests for the loop thread, from any thread but a hook call; while inactive they do nothing.
    // A new run over the current media (the consumers see it only where it changed for them).
    void request_run();
    // The media view callback is called again with the current media.
    void request_media_view();
    // The source view callback is called again with the current sources.
    void request_source_view();

private:
    friend class PipelineReferenceHandle;

    using HookPtr = std::shared_ptr<Hook>;
    using ConsumerPtr = std::shared_ptr<Consumer>;
    using IdSet = std::unordered_set<std::size_t>;

    // Remembers which hooks were disabled before a change; finish() tells every hook whose effective
    // state flipped. Expects m_hooks_mutex held.
    class HookStateTracker {
    public:
        HookStateTracker(Pipeline& pipeline, bool fire);
        void finish();

    private:
        template <typename F>
        void for_each_hook(F&& f) const;

        Pipeline& m_pipeline;
        bool m_fire;
        std::unordered_set<HookPtr> m_disabled;
        bool m_finished = false;
    };

    struct QueuedJob {
        HookPtr hook;
        std::type_index options_type;
        std::shared_ptr<const void> new_options; // what the job stores; the base of later jobs
        std::function<HookConfigureResult()> run;
    };

    struct MediaSnapshot {
        std::vector<std::shared_ptr<PipelineMedia>> media;
        IdSet modified_consumers;
        IdSet modified_amenders;
    };

    template <typename Map, typename Key>
    static auto& at(Map& map, const Key& key);

    // Registry; expect m_hooks_mutex held.
    HookPtr internal_find_hook(HookType type, std::size_t id) const;
    template <typename E>
    HookPtr internal_find_hook_by_id(E id) const;
    void require_registered_hook(const HookPtr& hook) const;
    void require_registered_consumer(const ConsumerPtr& consumer) const;
    void internal_register(const HookPtr& hook);
    std::mutex& internal_hook_mutex(const HookPtr& hook) const;

    // States; expect m_hooks_mutex held.
    bool v_is_global_hook_disabled(const HookPtr& hook) const;
    bool v_is_consumer_specific_hook_disabled(const HookPtr& hook) const;
    bool v_is_hook_disabled(const HookPtr& hook) const;
    HookCategory v_get_hook_category(const HookPtr& hook) const;
    bool v_all_consumers_disabled() const;
    void internal_global_hook_state(const HookPtr& hook, bool enabled);
    bool internal_global_hook_state(const HookPtr& hook) const;
    void internal_hook_category(const HookPtr& hook, HookCategory category);
    HookCategory internal_hook_category(const HookPtr& hook) const;
    void internal_consumer_hook_state(const HookPtr& hook, const ConsumerPtr& consumer, bool enabled);
    bool internal_consumer_hook_state(const HookPtr& hook, const ConsumerPtr& consumer) const;
    void internal_hook_enabled(const HookPtr& hook, bool fire);
    void internal_hook_disabled(const HookPtr& hook, bool fire);
    void internal_cancel_running_hooks();
    void internal_fire_for_modified_hooks(HookType type, const std::vector<std::size_t>& ids);
    void internal_fire_for_modified_hook(const HookPtr& hook);
    void internal_mark_hooks_modified(HookType type, const std::vector<std::size_t>& ids, IdSet& target);
    void internal_active(bool active);
    template <typename O>
    void internal_configure_hook(const HookPtr& hook, const std::function<void(O&)>& change);

    // The guarded call into a hook: marks the pipeline dirty, holds the hook's own mutex during the
    // call, and logs an escaping exception, yielding `fallback`. Needs no pipeline lock.
    template <typename R, typename F>
    R call_hook_method(const HookPtr& hook, F&& method, R fallback);
    template <typename F>
    void call_hook_method(const HookPtr& hook, F&& method);
    static void handle_hook_exception(const HookPtr& hook, const std::exception& e);
    static void handle_hook_exception(const HookPtr& hook);

    // Reports, on the input worker.
    void handle_media_async(const OriginPtr& origin, std::vector<MediaPtr> media);
    void handle_sources_async(const OriginPtr& origin, std::vector<SourcePtr> sources);
    void handle_media(const OriginPtr& origin, const std::vector<MediaPtr>& media);
    void handle_sources(const OriginPtr& origin, const std::vector<SourcePtr>& sources);

    // Runs, on the loop thread and the consumer pool.
    void pipeline_loop();
    MediaSnapshot take_snapshot();
    bool process_media(MediaSnapshot& snapshot);
    void execute_global_modifiers(const std::vector<std::shared_ptr<PipelineMedia>>& input,
                                  std::vector<std::shared_ptr<PipelineMedia>>& output);
    // False when the run was cancelled before the selection was complete.
    bool select_media(std::vector<std::shared_ptr<PipelineMedia>>& elements, Selection& result);
    bool process_all_selected_media(Selection selected, const IdSet& modified_consumers);
    void process_consumer(const ConsumerPtr& consumer, const std::vector<ConsumerData>& entries,
                          bool modified, std::atomic<bool>& any_output);
    void process_amenders(const ConsumerPtr& consumer, const ConsumerData& entry);
    bool run_amender(const std::shared_ptr<Amender>& amender, PipelineElement& element, bool record,
                     bool fallback);
    // Runs a modifier on an element as a run does; false drops the element.
    bool run_modifier(const HookPtr& hook, PipelineElement& element);
    bool consumer_media_comparator_safe(const ConsumerPtr& consumer, const PipelineElement& element,
                                        const MediaPtr& previous);
    std::shared_ptr<pipeline::MediaComparator<Media>>
    comparator_for(const PipelineAttributesSelector& selector) const;

    // Configuration jobs and purges, on the background thread.
    void background_loop();

    // Lock order, outermost first; a thread holding one of these takes only locks listed below it:
    //   a hook's reference-handle mutex (PipelineReferenceHandle::SharedData::mutex)
    //   m_loop_mutex (the loop thread holds it for its whole life)
    //   m_hooks_mutex
    //   m_state_mutex (recursive)
    //   m_background_mutex; m_running_hooks_mutex (the two are never held together)
    //   a hook's own mutex in m_hook_mutexes: innermost; state callbacks run under the hooks and state
    //     locks, run calls and jobs hold it alone
    //   the histories', the pools' and the player registry's own mutexes are leaves
    // Hence a hook must never call into the pipeline (request_run included) from inside a call that
    // the pipeline made into it.

    const std::shared_ptr<PlayerManager> m_player_manager;
    const PipelineOptions m_options;

    // Guarded by m_state_mutex.
    MediaSourceState m_media_source_state;
    MediaState m_media_state;

    // Guards the registry and the switches below, down to m_hook_mutexes.
    std::mutex m_hooks_mutex;
    bool m_is_active = false; // written under the hooks and state locks, read under either
    std::vector<std::shared_ptr<Origin>> m_origins;
    std::unordered_set<HookPtr> m_globally_disabled;
    std::unordered_map<HookPtr, HookCategory> m_hook_categories;
    std::unordered_map<HookPtr, std::unordered_set<ConsumerPtr>> m_consumer_enabled;
    std::unordered_map<std::type_index, HookType> m_hook_id_types;
    std::atomic<bool> m_dirty{false};
    // Set during set-up, then only read.
    MediaViewCallback m_media_view_callback;
    SourceViewCallback m_source_view_callback;
    ComparatorFactoryFunction m_comparator_factory;
    // The registry. It only grows during set-up; runs copy what they need under the hooks lock.
    std::vector<HookPtr> m_modifiers;
    std::unordered_map<std::size_t, std::shared_ptr<Tap>> m_taps;
    std::unordered_map<std::size_t, std::shared_ptr<Filter>> m_filters;
    std::unordered_map<std::size_t, std::shared_ptr<Transformer>> m_transformers;
    std::unordered_map<std::size_t, std::shared_ptr<Amender>> m_amenders;
    std::unordered_map<std::size_t, ConsumerPtr> m_consumers;
    std::unordered_map<std::size_t, IdSet> m_consumer_amenders;
    std::unordered_map<HookPtr, std::unique_ptr<std::mutex>> m_hook_mutexes;

    std::mutex m_loop_mutex;
    // Guards the run state below, the media states and the view callbacks' calls.
    std::recursive_mutex m_state_mutex;
    bool m_loop_started = false;
    std::condition_variable_any m_loop_started_cv;
    std::condition_variable_any m_loop_cv;
    bool m_run_requested = false;
    bool m_media_view_requested = false;
    bool m_source_view_requested = false;
    bool m_loop_stop = false;
    std::atomic<bool> m_run_cancelled{false};
    std::unordered_set<HookPtr> m_cancelled_hooks; // also under m_running_hooks_mutex
    IdSet m_modified_consumers;
    IdSet m_modified_amenders;
    std::int32_t m_silent_runs = 0;

    std::mutex m_running_hooks_mutex;
    std::unordered_multiset<HookPtr> m_running_hooks;

    ConsumerMediaHistory m_history_selected;
    ConsumerMediaHistory m_history_published;

    // Guards the job queue, the purge requests and the hand-over flags with the loop.
    std::mutex m_background_mutex;
    std::condition_variable m_background_cv;
    std::condition_variable m_jobs_done_cv;
    std::deque<QueuedJob> m_jobs;
    std::deque<ConsumerPtr> m_purge_requests;
    bool m_run_in_progress = false;
    bool m_background_stop = false;

    PipelineReferenceHandle m_reference_handle;
    std::thread m_loop_thread;
    ThreadPool m_input_pool;
    ThreadPool m_consumer_pool;
    std::thread m_background_thread;
};

// Writes a configuration job's failure to standard error, serialised with the log.
void report_configuration_error(const char* message);

template <typename O>
Pipeline::HookConfigureResult Pipeline::HookConfigureJob<O>::operator()() const {
    std::lock_guard lock(*hook_mutex);
    auto hook = std::dynamic_pointer_cast<Hook>(target);
    if (hook_options_unchanged(std::as_const(*target).options(), *new_options)) {
        return {std::move(hook), false};
    }
    try {
        store_hook_options(*target, O(*new_options));
        target->configured();
    } catch (const std::exception& e) {
        report_configuration_error(e.what());
        return {std::move(hook), false};
    } catch (...) {
        report_configuration_error(nullptr);
        return {std::move(hook), false};
    }
    return {std::move(hook), true};
}

template <typename Map, typename Key>
auto& Pipeline::at(Map& map, const Key& key) {
    const auto found = map.find(key);
    if (found == map.end()) {
        throw std::out_of_range("unordered_map::at: key not found");
    }
    return found->second;
}

template <typename E>
void Pipeline::register_hook_ids(HookType type) {
    std::lock_guard lock(m_hooks_mutex);
    m_hook_id_types.insert_or_assign(std::type_index(typeid(E)), type);
}

template <typename E>
Pipeline::HookPtr Pipeline::internal_find_hook_by_id(E id) const {
    const auto type = m_hook_id_types.find(std::type_index(typeid(E)));
    if (type == m_hook_id_types.end()) {
        throw std::runtime_error("type for hook ID not registered");
    }
    return internal_find_hook(type->second, static_cast<std::size_t>(id));
}

template <typename E>
std::shared_ptr<Hook> Pipeline::find_hook(E id) {
    std::lock_guard lock(m_hooks_mutex);
    return internal_find_hook_by_id(id);
}

template <typename T, typename E>
std::shared_ptr<T> Pipeline::find_hook_as(E id) {
    auto hook = find_hook(id);
    if (!hook) {
        return nullptr;
    }
    auto cast = std::dynamic_pointer_cast<T>(hook);
    if (!cast) {
        throw std::invalid_argument("the hook does not have the expected type");
    }
    return cast;
}

template <typename E>
void Pipeline::global_hook_state(E id, bool enabled) {
    std::lock_guard lock(m_hooks_mutex);
    const auto hook = internal_find_hook_by_id(id);
    if (!hook) {
        throw std::invalid_argument("no hook with that ID is registered");
    }
    internal_global_hook_state(hook, enabled);
}

template <typename E>
bool Pipeline::global_hook_state(E id) {
    std::lock_guard lock(m_hooks_mutex);
    const auto hook = internal_find_hook_by_id(id);
    if (!hook) {
        throw std::invalid_argument("no hook with that ID is registered");
    }
    return internal_global_hook_state(hook);
}

template <typename O, typename E>
void Pipeline::configure_hook(E id, std::function<void(O&)> change) {
    std::lock_guard lock(m_hooks_mutex);
    const auto hook = internal_find_hook_by_id(id);
    if (!hook) {
        throw std::invalid_argument("no hook with that ID is registered");
    }
    internal_configure_hook<O>(hook, change);
}

template <typename O>
void Pipeline::internal_configure_hook(const HookPtr& hook, const std::function<void(O&)>& change) {
    auto target = std::dynamic_pointer_cast<WithHookOptions<O>>(hook);
    if (!target) {
        throw std::invalid_argument("the hook does not have options of that type");
    }
    std::lock_guard background_lock(m_background_mutex);
    std::mutex* hook_mutex = &internal_hook_mutex(hook);
    const std::type_index options_type(typeid(O));
    // Built on the newest value: a job still queued for this hook (it may be running) is applied
    // before this one, and only jobs write the options, so with none queued the current value is
    // stable while the background lock is held.
    std::shared_ptr<const void> newest;
    for (auto job = m_jobs.rbegin(); job != m_jobs.rend(); ++job) {
        if (job->hook == hook && job->options_type == options_type) {
            newest = job->new_options;
            break;
        }
    }
    O value = newest ? *std::static_pointer_cast<const O>(newest) : std::as_const(*target).options();
    change(value);
    // Brought into its stored form now, so that later jobs build on, and compare with, what this one
    // will store.
    WithHookOptions<O> stored(value);
    store_hook_options(stored, std::move(value));
    auto new_options = std::make_shared<const O>(stored.options());
    m_jobs.push_back(QueuedJob{hook, options_type, new_options,
                               HookConfigureJob<O>{hook_mutex, std::move(target), new_options}});
    m_background_cv.notify_all();
}

template <typename A>
void Pipeline::set_media_comparator_factory(std::shared_ptr<MediaComparatorFactory<Media, A>> factory) {
    if (!factory) {
        throw std::invalid_argument("the factory cannot be null");
    }
    std::lock_guard lock(m_hooks_mutex);
    if (m_dirty.load()) {
        throw std::runtime_error("pipeline instance is dirty");
    }
    m_comparator_factory = [factory](AttributePredicate predicate) {
        std::function<bool(A)> wrapped;
        if (predicate) {
            wrapped = [predicate = std::move(predicate)](A attribute) {
                return predicate(static_cast<std::size_t>(attribute));
            };
        }
        return factory->create(std::move(wrapped));
    };
    const auto comparator = [this](const ConsumerPtr& consumer, const PipelineElement& element,
                                   const MediaPtr& previous) {
        return consumer_media_comparator_safe(consumer, element, previous);
    };
    m_history_selected.set_comparator(comparator);
    m_history_published.set_comparator(comparator);
    if (m_options.default_change_comparator) {
        auto change_comparator = factory->create({});
        if (change_comparator && change_comparator->compare_all()) {
            std::lock_guard state_lock(m_state_mutex);
            m_media_state.set_comparator(std::move(change_comparator));
        }
    }
}

template <typename R, typename F>
R Pipeline::call_hook_method(const HookPtr& hook, F&& method, R fallback) {
    m_dirty.store(true);
    try {
        std::lock_guard lock(internal_hook_mutex(hook));
        return std::forward<F>(method)();
    } catch (const std::exception& e) {
        handle_hook_exception(hook, e);
    } catch (...) {
        handle_hook_exception(hook);
    }
    return fallback;
}

template <typename F>
void Pipeline::call_hook_method(const HookPtr& hook, F&& method) {
    call_hook_method(
        hook,
        [&method] {
            std::forward<F>(method)();
            return true;
        },
        true);
}

} // namespace pipeline
