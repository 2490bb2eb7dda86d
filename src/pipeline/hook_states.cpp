/*
 * Decides whether each registered hook is disabled and applies changes made through the global,
 * per-consumer and category setters. Each setter takes a HookStateTracker snapshot of the disabled
 * hooks, changes the sets, then calls finish(). finish() compares again and calls
 * internal_hook_enabled or internal_hook_disabled for each hook that flipped. Those tell the hook
 * and, depending on the options, cancel running hooks and request a new run. A consumer that
 * becomes disabled is also queued for purging by the background thread.
 */
#include <algorithm>

#include "pipeline/pipeline.h"

namespace pipeline {

namespace {

bool is_consumer(const std::shared_ptr<Hook>& hook) {
    return hook->type() == HookType::Consumer;
}

} // namespace

// Snapshot of the disabled hooks, taken before the caller changes any set; finish() compares
// against it.
Pipeline::HookStateTracker::HookStateTracker(Pipeline& pipeline, bool fire)
    : m_pipeline(pipeline),
      m_fire(fire) {
    for_each_hook([this](const HookPtr& hook) {
        if (m_pipeline.v_is_hook_disabled(hook)) {
            m_disabled.insert(hook);
        }
    });
}

template <typename F>
void Pipeline::HookStateTracker::for_each_hook(F&& f) const {
    // Modifiers in registration order, then amenders, then consumers: the order hooks are told in.
    for (const auto& hook : m_pipeline.m_modifiers) {
        f(hook);
    }
    for (const auto& [id, amender] : m_pipeline.m_amenders) {
        f(amender);
    }
    for (const auto& [id, consumer] : m_pipeline.m_consumers) {
        f(consumer);
    }
}

void Pipeline::HookStateTracker::finish() {
    // A second call does nothing, so each flip is reported once per tracker.
    if (m_finished) {
        return;
    }
    m_finished = true;
    // Held while every flip is compared and reported, so enabled() and disabled() run with the
    // run-state lock held, as the hook header requires of them.
    std::lock_guard state_lock(m_pipeline.m_state_mutex);
    for_each_hook([this](const HookPtr& hook) {
        const bool was_disabled = m_disabled.contains(hook);
        const bool disabled = m_pipeline.v_is_hook_disabled(hook);
        // Example: a global hook that was enabled and has just been put in m_globally_disabled
        // takes this branch. A hook whose state did not change gets no call.
        if (disabled && !was_disabled) {
            m_pipeline.internal_hook_disabled(hook, m_fire);
        } else if (!disabled && was_disabled) {
            m_pipeline.internal_hook_enabled(hook, m_fire);
        }
    });
}

// Also true when no consumer is registered, because the loop then never runs.
bool Pipeline::v_all_consumers_disabled() const {
    for (const auto& [id, consumer] : m_consumers) {
        if (!m_globally_disabled.contains(consumer)) {
            return false;
        }
    }
    return true;
}

bool Pipeline::v_is_global_hook_disabled(const HookPtr& hook) const {
    // An inactive pipeline disables every hook.
    if (!m_is_active || m_globally_disabled.contains(hook)) {
        return true;
    }
    // A global modifier or amender follows the consumers: it is disabled once every consumer is
    // globally disabled, even if it is not in m_globally_disabled itself.
    return !is_consumer(hook) && v_all_consumers_disabled();
}

bool Pipeline::v_is_consumer_specific_hook_disabled(const HookPtr& hook) const {
    if (!m_is_active) {
        return true;
    }
    // Enabled while at least one consumer that enabled it is globally enabled. Example: enabled
    // for A and B with B disabled stays enabled through A. An empty set leaves it disabled.
    for (const auto& consumer : at(m_consumer_enabled, hook)) {
        if (!m_globally_disabled.contains(consumer)) {
            return false;
        }
    }
    return true;
}

bool Pipeline::v_is_hook_disabled(const HookPtr& hook) const {
    // Consumers have no category entry and are judged by their global state alone.
    if (is_consumer(hook)) {
        return v_is_global_hook_disabled(hook);
    }
    switch (at(m_hook_categories, hook)) {
    case HookCategory::Global:
        return v_is_global_hook_disabled(hook);
    case HookCategory::ConsumerSpecific:
        return v_is_consumer_specific_hook_disabled(hook);
    }
    // Only a category value outside both cases gets here, and it counts as disabled.
    return true;
}

HookCategory Pipeline::v_get_hook_category(const HookPtr& hook) const {
    if (is_consumer(hook)) {
        return HookCategory::Global;
    }
    return at(m_hook_categories, hook);
}

void Pipeline::hook_category(const std::shared_ptr<Hook>& hook, HookCategory category) {
    std::lock_guard lock(m_hooks_mutex);
    internal_hook_category(hook, category);
}

void Pipeline::consumer_hook_state(const std::shared_ptr<Hook>& hook,
                                   const std::shared_ptr<Consumer>& consumer, bool enabled) {
    std::lock_guard lock(m_hooks_mutex);
    internal_consumer_hook_state(hook, consumer, enabled);
}

void Pipeline::internal_global_hook_state(const HookPtr& hook, bool enabled) {
    if (!hook) {
        throw std::invalid_argument("the hook cannot be null");
    }
    require_registered_hook(hook);
    // Consumers always count as Global; other hooks must have the Global category to take a global
    // state.
    if (!is_consumer(hook) && v_get_hook_category(hook) != HookCategory::Global) {
        throw std::invalid_argument("the hook does not have the required category");
    }
    // Taken before the set changes, so finish() sees the difference.
    HookStateTracker tracker(*this, true);
    if (enabled) {
        m_globally_disabled.erase(hook);
    } else {
        m_globally_disabled.insert(hook);
    }
    tracker.finish();
}

bool Pipeline::internal_global_hook_state(const HookPtr& hook) const {
    if (!hook) {
        throw std::invalid_argument("the hook cannot be null");
    }
    require_registered_hook(hook);
    if (!is_consumer(hook) && v_get_hook_category(hook) != HookCategory::Global) {
        throw std::invalid_argument("the hook does not have the required category");
    }
    return !m_globally_disabled.contains(hook);
}

void Pipeline::internal_hook_category(const HookPtr& hook, HookCategory category) {
    if (!hook) {
        throw std::invalid_argument("the hook cannot be null");
    }
    if (is_consumer(hook)) {
        throw std::invalid_argument("the hook cannot be a consumer");
    }
    require_registered_hook(hook);
    // The same category again changes nothing and reports no flip.
    if (at(m_hook_categories, hook) == category) {
        return;
    }
    HookStateTracker tracker(*this, true);
    m_hook_categories[hook] = category;
    // Every category change starts the hook disabled. ConsumerSpecific starts with no consumers,
    // and Global puts the hook in m_globally_disabled.
    m_globally_disabled.erase(hook);
    if (category == HookCategory::ConsumerSpecific) {
        // operator[] creates the entry, so later at() lookups for this hook find it.
        m_consumer_enabled[hook].clear();
    } else if (category == HookCategory::Global) {
        m_consumer_enabled.erase(hook);
        m_globally_disabled.insert(hook);
    }
    tracker.finish();
}

HookCategory Pipeline::internal_hook_category(const HookPtr& hook) const {
    if (!hook) {
        throw std::invalid_argument("the hook cannot be null");
    }
    if (is_consumer(hook)) {
        throw std::invalid_argument("the hook cannot be a consumer");
    }
    require_registered_hook(hook);
    return at(m_hook_categories, hook);
}

void Pipeline::internal_consumer_hook_state(const HookPtr& hook, const ConsumerPtr& consumer, bool enabled) {
    if (!hook || !consumer) {
        throw std::invalid_argument("the hook cannot be null");
    }
    if (is_consumer(hook)) {
        throw std::invalid_argument("the hook cannot be a consumer");
    }
    require_registered_hook(hook);
    require_registered_consumer(consumer);
    if (at(m_hook_categories, hook) != HookCategory::ConsumerSpecific) {
        throw std::invalid_argument("the hook does not have the required category");
    }
    HookStateTracker tracker(*this, true);
    // Enabling a consumer twice, or disabling one that is absent, leaves the set unchanged, and
    // finish() reports no flip.
    auto& consumers = m_consumer_enabled[hook];
    if (enabled) {
        consumers.insert(consumer);
    } else {
        consumers.erase(consumer);
    }
    tracker.finish();
}

bool Pipeline::internal_consumer_hook_state(const HookPtr& hook, const ConsumerPtr& consumer) const {
    if (!hook || !consumer) {
        throw std::invalid_argument("the hook cannot be null");
    }
    if (is_consumer(hook)) {
        throw std::invalid_argument("the hook cannot be a consumer");
    }
    require_registered_hook(hook);
    require_registered_consumer(consumer);
    switch (at(m_hook_categories, hook)) {
    case HookCategory::ConsumerSpecific:
        // Only the explicit per-consumer choice counts here, not whether that consumer is itself
        // enabled.
        return at(m_consumer_enabled, hook).contains(consumer);
    case HookCategory::Global:
        // A global hook reports its own flag, whichever consumer is asked about.
        return !m_globally_disabled.contains(hook);
    }
    return false;
}

void Pipeline::internal_hook_enabled(const HookPtr& hook, bool fire) {
    // The hook is told first. A run is requested only when `fire` is set and the options ask for
    // runs on enabling.
    call_hook_method(hook, [&hook] { hook->enabled(); });
    if (fire && m_options.run_on_hook_enabled) {
        if (m_options.cancel_running_hooks) {
            internal_cancel_running_hooks();
        }
        internal_fire_for_modified_hooks(hook->type(), {hook->id()});
    }
}

void Pipeline::internal_hook_disabled(const HookPtr& hook, bool fire) {
    // With `fire` false, the hook is only told.
    const bool run_again = fire && m_options.run_on_hook_disabled;
    // Cancelled first: disabled() takes the hook's own lock, which a running call of the hook holds
    // (a lookup may take seconds), so the caller would otherwise wait for that call to end.
    if (run_again && m_options.cancel_running_hooks) {
        internal_cancel_running_hooks();
    }
    call_hook_method(hook, [&hook] { hook->disabled(); });
    if (run_again) {
        internal_fire_for_modified_hooks(hook->type(), {hook->id()});
    }
    if (is_consumer(hook)) {
        {
            // The queue is guarded by m_background_mutex, and the waiting thread is notified after
            // the lock is released.
            std::lock_guard lock(m_background_mutex);
            // Queued, not replaced: every disabled consumer's histories must be purged.
            const auto consumer = std::static_pointer_cast<Consumer>(hook);
            // A consumer disabled twice before the background thread takes the queue is listed
            // once.
            if (std::find(m_purge_requests.begin(), m_purge_requests.end(), consumer) ==
                m_purge_requests.end()) {
                m_purge_requests.push_back(consumer);
            }
        }
        m_background_cv.notify_all();
    }
}

void Pipeline::handle_hook_exception(const HookPtr& /*hook*/, const std::exception& e) {
    logging::error() << "Pipeline: Exception in hook method: " << e.what();
}

void Pipeline::handle_hook_exception(const HookPtr& /*hook*/) {
    logging::error() << "Pipeline: Unknown exception in hook method";
}

void Pipeline::internal_cancel_running_hooks() {
    std::lock_guard state_lock(m_state_mutex);
    // Only the first call after the flag was cleared walks the running hooks; later calls return
    // at once while it stays set.
    if (m_run_cancelled.exchange(true)) {
        return;
    }
    std::lock_guard running_lock(m_running_hooks_mutex);
    for (const auto& hook : m_running_hooks) {
        // Hooks already cancelled in this run are skipped.
        if (m_cancelled_hooks.contains(hook)) {
            continue;
        }
        // The callback runs only when this call set the hook's flag, the one cancel_requested()
        // reads.
        if (!hook->m_cancel_requested.exchange(true)) {
            // A throwing callback is logged and does not stop the remaining hooks from being
            // cancelled.
            try {
                hook->m_cancel_callback();
            } catch (const std::exception& e) {
                handle_hook_exception(hook, e);
            } catch (...) {
                handle_hook_exception(hook);
            }
        }
        // Recorded even when the flag was already set, so the hook is not visited again in this
        // run.
        m_cancelled_hooks.insert(hook);
    }
}

void Pipeline::internal_fire_for_modified_hooks(HookType type, const std::vector<std::size_t>& ids) {
    // Consumers and amenders are marked by ID so the next run knows which ones changed; other hook
    // types only request a run.
    switch (type) {
    case HookType::Consumer:
        internal_mark_hooks_modified(type, ids, m_modified_consumers);
        return;
    case HookType::Amender:
        internal_mark_hooks_modified(type, ids, m_modified_amenders);
        return;
    default:
        break;
    }
    {
        std::lock_guard state_lock(m_state_mutex);
        // An inactive pipeline ignores the request.
        if (!m_is_active) {
            return;
        }
        m_run_requested = true;
    }
    // Notified after the lock is released, so the woken loop can take it.
    m_loop_cv.notify_all();
}

void Pipeline::internal_fire_for_modified_hook(const HookPtr& hook) {
    if (m_options.cancel_running_hooks) {
        internal_cancel_running_hooks();
    }
    internal_fire_for_modified_hooks(hook->type(), {hook->id()});
}

void Pipeline::internal_mark_hooks_modified(HookType type, const std::vector<std::size_t>& ids,
                                            IdSet& target) {
    for (const auto id : ids) {
        // Every ID is checked before any is marked, so one unknown ID throws and none is marked.
        if (!internal_find_hook(type, id)) {
            throw std::invalid_argument("no hook with that ID is registered");
        }
    }
    {
        std::lock_guard state_lock(m_state_mutex);
        if (!m_is_active) {
            return;
        }
        // IDs already marked merge in the set; the run flag is set under the same lock.
        target.insert(ids.begin(), ids.end());
        m_run_requested = true;
    }
    m_loop_cv.notify_all();
}

} // namespace pipeline
