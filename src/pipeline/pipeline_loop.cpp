/*
 * Runs the pipeline's loop thread and the work of each run. The loop waits under m_state_mutex for
 * requests and serves the view callbacks. For a run it snapshots the media and the pending
 * modified ids, lets the background thread drain its queue, then calls process_media without the
 * state lock. process_media applies the global modifiers and then selection per consumer (sort,
 * the consumer's own modifiers, select()), and marks consumers touched by modified amenders.
 * process_all_selected_media then runs amenders and execute() per consumer on the consumer pool,
 * filtered by the two histories. m_run_cancelled is checked between steps; RunningHook makes hook
 * calls visible to cancellation.
 */
#include <algorithm>
#include <chrono>

#include "pipeline/pipeline.h"

namespace pipeline {

namespace {

// Adds one entry for the duration of a hook call, so that a cancellation reaches the hook.
class RunningHook {
public:
    // With record false the entry is neither added nor removed, which run_amender passes through
    // for calls that need no cancellation. A multiset, because the same amender can run at once on
    // several consumer workers and each call must add and remove its own entry.
    RunningHook(std::mutex& mutex, std::unordered_multiset<std::shared_ptr<Hook>>& running,
                std::shared_ptr<Hook> hook, bool record)
        : m_mutex(mutex),
          m_running(running),
          m_hook(std::move(hook)),
          m_record(record) {
        if (m_record) {
            std::lock_guard lock(m_mutex);
            m_running.insert(m_hook);
        }
    }

    ~RunningHook() {
        if (m_record) {
            std::lock_guard lock(m_mutex);
            // Erasing the iterator removes one occurrence, so other calls of the same hook still
            // running stay recorded; the find tolerates an entry already gone after the loop
            // cleared the set.
            if (const auto found = m_running.find(m_hook); found != m_running.end()) {
                m_running.erase(found);
            }
        }
    }

    RunningHook(const RunningHook&) = delete;
    RunningHook& operator=(const RunningHook&) = delete;

private:
    std::mutex& m_mutex;
    std::unordered_multiset<std::shared_ptr<Hook>>& m_running;
    std::shared_ptr<Hook> m_hook;
    bool m_record;
};

} // namespace

// Holds m_loop_mutex for its whole life and the state lock except while waiting for background
// jobs and during process_media. The m_loop_started flag and notification tell a waiting thread
// that the loop is now waiting on m_loop_cv.
void Pipeline::pipeline_loop() {
    std::unique_lock loop_lock(m_loop_mutex);
    std::unique_lock state_lock(m_state_mutex);
    m_loop_started = true;
    m_loop_started_cv.notify_all();
    while (true) {
        // The wait releases the state lock, so the request flags can be set under that lock while
        // the loop sleeps.
        m_loop_cv.wait(state_lock, [this] {
            return m_loop_stop || m_run_requested || m_media_view_requested || m_source_view_requested;
        });
        if (m_loop_stop) {
            return;
        }
        if (!m_is_active) {
            // Requests made while inactive are discarded.
            m_run_requested = false;
            m_media_view_requested = false;
            m_source_view_requested = false;
            continue;
        }
        // The view callbacks run under the state lock, so the media and source states cannot
        // change during the call.
        if (m_media_view_requested) {
            m_media_view_requested = false;
            if (m_media_view_callback) {
                m_media_view_callback(m_media_state.view());
            }
        }
        if (m_source_view_requested) {
            m_source_view_requested = false;
            if (m_source_view_callback) {
                m_source_view_callback(m_media_source_state.view());
            }
        }
        if (!m_run_requested) {
            continue;
        }
        m_run_requested = false;
        // Cleared before the snapshot, so a cancellation from before this run does not abort it.
        m_run_cancelled.store(false);
        {
            std::lock_guard running_lock(m_running_hooks_mutex);
            m_running_hooks.clear();
        }
        // The state lock is dropped after the snapshot, so reports can update the state while the
        // run works on its copies.
        MediaSnapshot snapshot = take_snapshot();
        state_lock.unlock();

        {
            // Every configuration job queued before this point is applied before the run, none during it.
            std::unique_lock background_lock(m_background_mutex);
            // Clearing m_run_in_progress lets the background thread apply jobs and purges. The
            // loop waits until both queues are empty and then sets the flag, so no job runs during
            // the run. For example, with two jobs queued, both are applied before the first hook
            // is called.
            m_run_in_progress = false;
            m_background_cv.notify_all();
            m_jobs_done_cv.wait(background_lock, [this] {
                return (m_jobs.empty() && m_purge_requests.empty()) || m_background_stop;
            });
            m_run_in_progress = true;
        }

        const auto start = std::chrono::steady_clock::now();
        bool output = false;
        try {
            output = process_media(snapshot);
        } catch (const std::exception& e) {
            logging::error() << "Pipeline: Exception during run: " << e.what();
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;

        state_lock.lock();
        // output is true when some consumer's execute() returned true. For example, three runs
        // without output followed by one with output log "(ignored 3 silent runs)", and 1534 µs is
        // printed as 1.534ms.
        if (output) {
            const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
            logging::Logger line(logging::LogLevel::Info);
            line << "Pipeline: Run completed in " << static_cast<double>(micros) / 1000.0 << "ms";
            if (m_silent_runs > 0) {
                line << " (ignored " << m_silent_runs << " silent runs)";
            }
            m_silent_runs = 0;
        } else {
            ++m_silent_runs;
        }
        {
            // The flag is cleared, so jobs queued during the run are applied before the next one.
            std::lock_guard background_lock(m_background_mutex);
            m_run_in_progress = false;
        }
        m_background_cv.notify_all();
        {
            // Both the state lock and the running-hooks lock are held here, as m_cancelled_hooks
            // requires. Resetting m_cancel_requested means hooks cancelled during this run are
            // called normally in the next one.
            std::lock_guard running_lock(m_running_hooks_mutex);
            m_running_hooks.clear();
            for (const auto& hook : m_cancelled_hooks) {
                hook->m_cancel_requested.store(false);
            }
            m_cancelled_hooks.clear();
        }
        // exchange also clears the flag. The snapshot's modified ids are merged back into the
        // pending sets, and a run is requested again only if there was something to reprocess.
        // When inactive, they are dropped.
        if (m_run_cancelled.exchange(false) && m_is_active) {
            // What this run was asked to reprocess is left for the next run rather than lost.
            const bool restored = !snapshot.modified_consumers.empty() || !snapshot.modified_amenders.empty();
            m_modified_consumers.merge(snapshot.modified_consumers);
            m_modified_amenders.merge(snapshot.modified_amenders);
            m_run_requested = m_run_requested || restored;
        }
        if (m_loop_stop) {
            return;
        }
    }
}

// Expects the state lock held. Each media item is copied into a fresh Media, so hooks change the
// copy and not m_media_state. Without a player manager, player_info stays empty. The swaps hand
// the pending modified ids to this run and leave the members empty for new marks.
Pipeline::MediaSnapshot Pipeline::take_snapshot() {
    MediaSnapshot snapshot;
    const auto& view = m_media_state.view();
    snapshot.media.reserve(view.size());
    for (const auto& [origin, media] : view) {
        std::shared_ptr<const PlayerInfo> info;
        if (m_player_manager) {
            info = m_player_manager->is_well_known(media->source->selected_player().identifier);
        }
        snapshot.media.push_back(
            std::make_shared<PipelineMedia>(origin, std::make_shared<Media>(*media), info));
    }
    snapshot.modified_consumers.swap(m_modified_consumers);
    snapshot.modified_amenders.swap(m_modified_amenders);
    return snapshot;
}

// Returns whether any consumer produced output. It is false when the run is cancelled or no
// consumer selected anything, and then the history filtering and amenders are skipped too.
bool Pipeline::process_media(MediaSnapshot& snapshot) {
    std::vector<std::shared_ptr<PipelineMedia>> elements;
    execute_global_modifiers(snapshot.media, elements);
    if (m_run_cancelled.load()) {
        return false;
    }
    Selection selected;
    if (!select_media(elements, selected) || m_run_cancelled.load() || selected.empty()) {
        return false;
    }
    // A consumer not already marked is marked when one of its entries selected a modified amender
    // or it declared one. For example, after amender 7 is reconfigured, a consumer declaring {7}
    // is marked, and all its entries pass the selected-history check.
    if (!snapshot.modified_amenders.empty()) {
        std::lock_guard lock(m_hooks_mutex);
        const auto is_modified = [&](std::size_t id) { return snapshot.modified_amenders.contains(id); };
        for (const auto& [consumer, entries] : selected) {
            const auto consumer_id = consumer->id();
            if (snapshot.modified_consumers.contains(consumer_id)) {
                continue;
            }
            bool modified = false;
            for (const auto& entry : entries) {
                modified = std::any_of(entry.amenders.begin(), entry.amenders.end(), [&](const auto& info) {
                    return info.amender_id && is_modified(*info.amender_id);
                });
                if (!modified) {
                    const auto declared = m_consumer_amenders.find(consumer_id);
                    modified = declared != m_consumer_amenders.end() &&
                               std::any_of(declared->second.begin(), declared->second.end(), is_modified);
                }
                if (modified) {
                    break;
                }
            }
            if (modified) {
                snapshot.modified_consumers.insert(consumer_id);
            }
        }
    }
    return process_all_selected_media(std::move(selected), snapshot.modified_consumers);
}

// A throwing modifier yields true, so the element is kept.
bool Pipeline::run_modifier(const HookPtr& hook, PipelineElement& element) {
    RunningHook running(m_running_hooks_mutex, m_running_hooks, hook, true);
    return call_hook_method(
        hook, [&] { return hook->execute(element); }, true);
}

// Modifiers run in registration order. The list is copied once, but category and global state are
// read per element under the hooks lock, so a switch during the run affects the remaining
// elements. Each element is changed in place.
void Pipeline::execute_global_modifiers(const std::vector<std::shared_ptr<PipelineMedia>>& input,
                                        std::vector<std::shared_ptr<PipelineMedia>>& output) {
    std::vector<HookPtr> modifiers;
    {
        std::lock_guard lock(m_hooks_mutex);
        modifiers = m_modifiers;
    }
    output.reserve(input.size());
    for (const auto& element : input) {
        bool keep = true;
        for (const auto& hook : modifiers) {
            {
                std::lock_guard lock(m_hooks_mutex);
                // Consumer-specific modifiers run per consumer, during selection.
                if (at(m_hook_categories, hook) != HookCategory::Global || v_is_global_hook_disabled(hook)) {
                    continue;
                }
            }
            // output may be partly filled here; process_media checks the flag right after this
            // returns.
            if (m_run_cancelled.load()) {
                return;
            }
            // A false result drops the element, and the later modifiers never see it.
            if (!run_modifier(hook, *element)) {
                keep = false;
                break;
            }
        }
        if (keep) {
            output.push_back(element);
        }
    }
}

// Globally disabled consumers are skipped. The sorted order is kept in elements, so each
// consumer's stable sort starts from the previous consumer's order. Only the full loop reaches the
// history retain calls; a cancellation returns false before them.
bool Pipeline::select_media(std::vector<std::shared_ptr<PipelineMedia>>& elements, Selection& result) {
    std::vector<ConsumerPtr> consumers;
    std::vector<HookPtr> modifiers;
    {
        std::lock_guard lock(m_hooks_mutex);
        consumers.reserve(m_consumers.size());
        for (const auto& [id, consumer] : m_consumers) {
            consumers.push_back(consumer);
        }
        modifiers = m_modifiers;
    }

    // What a consumer's select() calls record; they are ignored once its media() call has returned.
    struct Records {
        std::vector<bool> selected;
        std::vector<std::vector<AmenderSelectionInfo>> amenders;
        std::atomic<bool> open{true};
    };

    for (const auto& consumer : consumers) {
        std::vector<HookPtr> own_modifiers;
        {
            std::lock_guard lock(m_hooks_mutex);
            if (v_is_global_hook_disabled(consumer)) {
                continue;
            }
            for (const auto& hook : modifiers) {
                if (at(m_hook_categories, hook) != HookCategory::ConsumerSpecific) {
                    continue;
                }
                if (const auto enabled = m_consumer_enabled.find(hook);
                    enabled != m_consumer_enabled.end() && enabled->second.contains(consumer)) {
                    own_modifiers.push_back(hook);
                }
            }
        }

        // Sorted on a copy, so that an order that throws despite its contract leaves the elements intact.
        try {
            auto sorted = elements;
            std::stable_sort(sorted.begin(), sorted.end(), [&consumer](const auto& a, const auto& b) {
                return consumer->compare(*std::as_const(*a).media(), *std::as_const(*b).media());
            });
            elements.swap(sorted);
        } catch (const std::exception& e) {
            handle_hook_exception(consumer, e);
        } catch (...) {
            handle_hook_exception(consumer);
        }

        // With own modifiers, each element is copied first, so their changes stay with this
        // consumer. Otherwise candidates share the elements, and only selected ones are copied
        // later. For example, with 5 elements and 2 selected, 2 copies are made.
        std::vector<std::shared_ptr<PipelineMedia>> candidates;
        const bool private_copies = !own_modifiers.empty();
        if (private_copies) {
            candidates.reserve(elements.size());
            for (const auto& element : elements) {
                auto copy = element->copy();
                bool keep = true;
                for (const auto& hook : own_modifiers) {
                    if (m_run_cancelled.load()) {
                        return false;
                    }
                    if (!run_modifier(hook, *copy)) {
                        keep = false;
                        break;
                    }
                }
                if (keep) {
                    candidates.push_back(std::move(copy));
                }
            }
        } else {
            candidates = elements;
        }

        auto records = std::make_shared<Records>();
        records->selected.assign(candidates.size(), false);
        records->amenders.resize(candidates.size());
        std::vector<PipelineElementSelector> selectors;
        selectors.reserve(candidates.size());
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            // Any call marks the element as selected, but only calls with an amender id add
            // amender information.
            selectors.emplace_back(candidates[i], [records, i](AmenderSelectionInfo info) {
                if (!records->open.load()) {
                    return;
                }
                records->selected[i] = true;
                if (info.amender_id) {
                    records->amenders[i].push_back(std::move(info));
                }
            });
        }
        if (m_run_cancelled.load()) {
            return false;
        }
        // If media() throws, the exception is logged and the selections recorded before the throw
        // still count.
        call_hook_method(consumer, [&] { consumer->media(selectors); });
        records->open.store(false);

        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (!records->selected[i]) {
                continue;
            }
            auto element = private_copies ? candidates[i] : candidates[i]->copy();
            result[consumer].push_back(ConsumerData{std::move(element), records->amenders[i]});
        }
    }
    m_history_selected.retain(result);
    m_history_published.retain(result);
    return true;
}

// Each consumer's entries are moved into one pool task. join() waits for every task, so the
// captured any_output and this outlive the tasks. A std::exception from one consumer is logged and
// does not stop the others.
bool Pipeline::process_all_selected_media(Selection selected, const IdSet& modified_consumers) {
    std::atomic<bool> any_output{false};
    // Not a structured binding: clang 14 cannot capture one in a lambda.
    for (auto& consumer_entries : selected) {
        const auto& consumer = consumer_entries.first;
        const bool modified = modified_consumers.contains(consumer->id());
        m_consumer_pool.enqueue(
            [this, consumer, entries = std::move(consumer_entries.second), modified, &any_output] {
                try {
                    process_consumer(consumer, entries, modified, any_output);
                } catch (const std::exception& e) {
                    logging::error() << "Pipeline: Exception while processing consumer " << consumer->id()
                                     << ": " << e.what();
                }
            });
    }
    m_consumer_pool.join();
    return any_output.load();
}

// An entry goes on when the selected history sees a change or the consumer is marked modified.
// After the amenders, the published history decides whether execute() is called, comparing with
// what the consumer last received.
void Pipeline::process_consumer(const ConsumerPtr& consumer, const std::vector<ConsumerData>& entries,
                                bool modified, std::atomic<bool>& any_output) {
    for (const auto& data : entries) {
        const ConsumerData entry{data.element, data.amenders};
        if (!m_history_selected.is_changed(consumer, *entry.element) && !modified) {
            continue;
        }
        process_amenders(consumer, entry);
        if (m_run_cancelled.load()) {
            // Processed again by the next run; the consumer never sees a half-amended element.
            m_history_selected.purge(consumer, *entry.element);
            return;
        }
        if (m_history_published.is_changed(consumer, *entry.element)) {
            if (call_hook_method(
                    consumer, [&] { return consumer->execute(*entry.element); }, true)) {
                any_output.store(true);
            }
        }
    }
}

// Works through a queue in which pending follow-ups come before the next main selection. For
// example, main A chooses B and C, and B then chooses D; the order is A, B, C, D, then the next
// main. A main selection's choices replace the follow-ups and reset the cursor. This discards only
// ones already run, since mains are taken after the follow-ups are drained.
void Pipeline::process_amenders(const ConsumerPtr& consumer, const ConsumerData& entry) {
    const auto consumer_id = consumer->id();
    std::vector<AmenderSelectionInfo> follow_ups;
    std::size_t main_cursor = 0;
    std::size_t follow_up_cursor = 0;
    while (true) {
        bool is_follow_up = false;
        const AmenderSelectionInfo* selection = nullptr;
        if (follow_up_cursor < follow_ups.size()) {
            selection = &follow_ups[follow_up_cursor++];
            is_follow_up = true;
        } else if (main_cursor < entry.amenders.size()) {
            selection = &entry.amenders[main_cursor++];
        } else {
            return;
        }
        // A copy: the callback below may append to follow_ups.
        const AmenderSelectionInfo info = *selection;
        if (!info.amender_id) {
            logging::warning() << "Pipeline: Consumer " << consumer_id
                               << " selected a follow-up without an amender";
            continue;
        }
        const auto amender_id = *info.amender_id;

        std::shared_ptr<Amender> amender;
        bool declared = false;
        bool enabled = false;
        {
            std::lock_guard lock(m_hooks_mutex);
            if (const auto found = m_amenders.find(amender_id); found != m_amenders.end()) {
                amender = found->second;
                const auto declared_ids = m_consumer_amenders.find(consumer_id);
                declared =
                    declared_ids != m_consumer_amenders.end() && declared_ids->second.contains(amender_id);
                // A consumer-specific amender is enabled only for the consumers listed in
                // m_consumer_enabled; any other amender follows its global state.
                const auto category = m_hook_categories.find(amender);
                if (category != m_hook_categories.end() &&
                    category->second == HookCategory::ConsumerSpecific) {
                    const auto consumers = m_consumer_enabled.find(amender);
                    enabled = consumers != m_consumer_enabled.end() && consumers->second.contains(consumer);
                } else {
                    enabled = !v_is_global_hook_disabled(amender);
                }
            }
        }
        // An unregistered amender is skipped together with its after_amender callback.
        if (!amender) {
            logging::error() << "Pipeline: Consumer " << consumer_id << " selected amender " << amender_id
                             << " which is not registered";
            continue;
        }
        if (!declared) {
            logging::warning() << "Pipeline: Consumer " << consumer_id << " selected amender " << amender_id
                               << " which is not marked as being used by the consumer";
        }
        if (m_run_cancelled.load()) {
            return;
        }
        // A disabled amender is not run, and its after_amender callback still runs with success
        // false. The fallback false counts a throwing amender as failed.
        const bool success = enabled && run_amender(amender, *entry.element, true, false);

        if (info.after_amender) {
            // A follow-up's own callback extends the pending follow-ups; a main selection's replaces them.
            std::vector<AmenderSelectionInfo> chosen;
            // The shared flag turns calls made through a kept selector after the callback returns
            // into no-ops, since chosen is a local captured by reference.
            auto open = std::make_shared<std::atomic<bool>>(true);
            PostAmenderSelector selector(amender_id, success, entry.element,
                                         [&chosen, open](AmenderSelectionInfo next) {
                                             if (open->load()) {
                                                 chosen.push_back(std::move(next));
                                             }
                                         });
            call_hook_method(amender, [&] { info.after_amender(selector); });
            open->store(false);
            if (is_follow_up) {
                follow_ups.insert(follow_ups.end(), chosen.begin(), chosen.end());
            } else {
                follow_ups = std::move(chosen);
                follow_up_cursor = 0;
            }
        }
    }
}

bool Pipeline::run_amender(const std::shared_ptr<Amender>& amender, PipelineElement& element, bool record,
                           bool fallback) {
    const HookPtr hook = amender;
    RunningHook running(m_running_hooks_mutex, m_running_hooks, hook, record);
    return call_hook_method(
        hook, [&] { return amender->execute(element); }, fallback);
}

// Used by both histories as their comparator. False, meaning "not equal", is returned without a
// factory or when the factory gives no comparator. If attributes() throws, the exception is logged
// and the selector holds whatever was added before the throw.
bool Pipeline::consumer_media_comparator_safe(const ConsumerPtr& consumer, const PipelineElement& element,
                                              const MediaPtr& previous) {
    if (!m_comparator_factory) {
        return false;
    }
    PipelineAttributesSelector selector;
    call_hook_method(consumer, [&] { consumer->attributes(element, selector); });
    const auto comparator = comparator_for(selector);
    if (!comparator) {
        return false;
    }
    return comparator->equals(*element.media(), *previous);
}

std::shared_ptr<pipeline::MediaComparator<Media>>
Pipeline::comparator_for(const PipelineAttributesSelector& selector) const {
    if (!m_comparator_factory) {
        return nullptr;
    }
    // An empty selector compares every attribute. Otherwise only the listed ones are compared; for
    // example, the selector {2, 5} yields a predicate true for 2 and 5 only.
    if (selector.empty()) {
        return m_comparator_factory([](std::size_t) { return true; });
    }
    return m_comparator_factory([attributes = selector.attributes()](std::size_t attribute) {
        return attributes.contains(attribute);
    });
}

} // namespace pipeline
