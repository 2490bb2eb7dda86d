/*
 * Receives media and source reports from origins and queues them on the input pool. On that pool's
 * thread it filters them, stores them in the pipeline's media and source state and fires the view
 * callbacks. Everything after the enqueue runs under m_state_mutex and only while the pipeline is
 * active. A media change also requests a pipeline run and wakes the loop thread; a source change
 * only refreshes the source view.
 */
#include "pipeline/pipeline.h"

namespace pipeline {

namespace {

// Used only for log text, and both callers reach it only after checking that the source has
// players.
const std::string& selected_player_id(const media::MediaSource& source) {
    return source.selected_player().identifier.id;
}

} // namespace

void Pipeline::handle_media_async(const OriginPtr& origin, std::vector<MediaPtr> media) {
    // The vector moves into the task. The report is handled later on the input pool, which the
    // constructor gives one thread, so reports from all origins are handled one at a time.
    m_input_pool.enqueue([this, origin, media = std::move(media)] { handle_media(origin, media); });
}

void Pipeline::handle_sources_async(const OriginPtr& origin, std::vector<SourcePtr> sources) {
    m_input_pool.enqueue([this, origin, sources = std::move(sources)] { handle_sources(origin, sources); });
}

void Pipeline::handle_media(const OriginPtr& origin, const std::vector<MediaPtr>& media) {
    std::lock_guard state_lock(m_state_mutex);
    // Reports that arrive while inactive are dropped, not kept for later.
    if (!m_is_active) {
        return;
    }
    MediaSourceStateUpdate sources;
    MediaStateUpdate update;
    for (const auto& item : media) {
        // An item that is null, has no source, or whose source has no players is skipped with a
        // warning; the rest of the report still counts.
        if (!item) {
            logging::warning() << "Pipeline: Reported media is null";
            continue;
        }
        if (!item->source || item->source->players.empty()) {
            logging::warning() << "Pipeline: Reported media has no source";
            continue;
        }
        // The source set and the update both compare sources by value. A repeated source warns
        // here and then fails add() below as well, so the first media of a source wins and later
        // ones are dropped.
        if (!sources.insert(item->source).second) {
            logging::warning() << "Pipeline: handle_media: Duplicate source: "
                               << logging::quoted(selected_player_id(*item->source));
        }
        if (!update.add(item)) {
            logging::warning()
                << "Pipeline: handle_media: skipping, received more than one media instance for a "
                   "single media source: "
                << logging::quoted(selected_player_id(*item->source)) << " / "
                << logging::quoted(item->metadata.title);
        }
    }
    // Both states are applied even when filtering left the report empty: an empty set or update
    // clears what this origin had stored.
    const bool sources_changed =
        m_media_source_state.apply(MediaSourceState::Category::Media, origin, std::move(sources));
    const bool media_changed = m_media_state.apply(origin, std::move(update));
    // The callbacks run with m_state_mutex held, so they must not call anything that takes it,
    // such as request_media_view.
    if (sources_changed && m_source_view_callback) {
        m_source_view_callback(m_media_source_state.view());
    }
    if (media_changed) {
        if (m_media_view_callback) {
            m_media_view_callback(m_media_state.view());
        }
        // Only media changes request a run; the loop thread woken here picks up the flag.
        m_run_requested = true;
        m_loop_cv.notify_all();
    }
}

void Pipeline::handle_sources(const OriginPtr& origin, const std::vector<SourcePtr>& sources) {
    std::lock_guard state_lock(m_state_mutex);
    if (!m_is_active) {
        return;
    }
    // Source reports go into the Sources category, apart from the sources carried by media, so the
    // view keeps a source while either category of the origin holds it.
    MediaSourceStateUpdate update;
    for (const auto& source : sources) {
        if (!source) {
            logging::warning() << "Pipeline: Reported source is null";
            continue;
        }
        if (source->players.empty()) {
            logging::warning() << "Pipeline: Reported source has no players";
            continue;
        }
        if (!update.insert(source).second) {
            logging::warning() << "Pipeline: handle_sources: Duplicate source: "
                               << logging::quoted(selected_player_id(*source));
        }
    }
    if (m_source_view_callback &&
        m_media_source_state.apply(MediaSourceState::Category::Sources, origin, std::move(update))) {
        m_source_view_callback(m_media_source_state.view());
    }
}

} // namespace pipeline
