/*
 * Runs each music-service lookup on a one-thread pool while the pipeline thread waits on a
 * condition variable, so a cancellation can end the wait without ending the lookup. The calling
 * thread and the worker share m_mutex, m_busy and a per-call SearchSlot held by shared_ptr. The
 * worker fills the slot, clears m_busy and notifies. The caller then trims the best match's covers
 * and applies the match to the media.
 */
#include "definitions/amenders/music_api_amender.h"

#include <algorithm>
#include <stdexcept>

#include "util/logging.h"

namespace definitions::amenders {

namespace {

std::shared_ptr<api::music::AbstractApi> require_api(std::shared_ptr<api::music::AbstractApi> api) {
    if (!api) {
        throw std::runtime_error("The API cannot be null");
    }
    return api;
}

} // namespace

MusicApiAmender::MusicApiAmender(Amenders id, std::shared_ptr<api::music::AbstractApi> api)
    : m_id(id),
      m_api(require_api(std::move(api))) {
    m_pool.set_threads(1);
}

MusicApiAmender::~MusicApiAmender() {
    // Set before the abort so that the worker's catch blocks treat the aborted lookup's exception
    // as expected and log nothing.
    m_stopping = true;
    m_api->abort();
    // Joins the worker before the mutex, condition variable and client it uses in perform_search
    // are destroyed.
    m_pool.stop();
}

void MusicApiAmender::cancelled() {
    // Taking the lock orders this wake-up after a waiting call's test of the cancel flag.
    { std::lock_guard lock(m_mutex); }
    m_cv.notify_all();
}

void MusicApiAmender::operator()(pipeline::PipelineElement& element) {
    const auto media = element.media();
    const api::music::TrackIdentity identity(media->metadata.title, media->metadata.artist,
                                             media->metadata.album);
    // Also held by the queued task, so a caller that returns on cancellation leaves the slot alive
    // for the worker to fill.
    const auto slot = std::make_shared<SearchSlot>();

    std::unique_lock lock(m_mutex);
    // Waits out a lookup left by an earlier, cancelled call; for example, if call A is cancelled
    // while its lookup runs, call B blocks here until perform_search clears m_busy.
    m_cv.wait(lock, [this] { return !m_busy || cancel_requested(); });
    if (cancel_requested()) {
        return;
    }
    // The identity is captured by value because this frame may return before the worker runs.
    m_pool.enqueue([this, slot, identity] { perform_search(identity, *slot); });
    // Setting m_busy after the enqueue cannot race the worker, which clears it only under m_mutex,
    // and this thread holds that lock until the next wait.
    m_busy = true;
    m_cv.wait(lock, [&] { return slot->done || cancel_requested(); });
    if (cancel_requested()) {
        return;
    }
    // Read under the lock, because the worker writes the result and done together under m_mutex.
    const auto result = slot->result;
    lock.unlock();

    // An empty pointer means either a failed lookup or no match; both leave the media unchanged
    // and still count as success.
    if (!result || result->empty()) {
        logging::info() << "MusicApiAmender: Not found: " << logging::quoted(identity.to_string());
        return;
    }
    apply_result(*media, *result);
    logging::info() << "MusicApiAmender: Found: " << logging::quoted(identity.to_string());
}

void MusicApiAmender::perform_search(const api::music::TrackIdentity& identity, SearchSlot& slot) {
    std::shared_ptr<api::music::SearchResult> result;
    try {
        result = m_api->search(identity);
    } catch (const std::exception& e) {
        // During destruction, abort() can make search throw; m_stopping keeps that out of the
        // error log.
        if (!m_stopping) {
            logging::error() << "MusicApiAmender: " << e.what();
        }
    } catch (...) {
        if (!m_stopping) {
            logging::error() << "MusicApiAmender: An unknown error occurred";
        }
    }
    {
        // result stays empty when search threw, which the caller reads as not found.
        std::lock_guard lock(m_mutex);
        slot.result = std::move(result);
        slot.done = true;
        // Clearing m_busy together with done lets one notify_all wake both this slot's caller and
        // any later call waiting for the worker.
        m_busy = false;
    }
    m_cv.notify_all();
}

void MusicApiAmender::apply_result(Media& media, api::music::SearchResult& result) const {
    auto& amend_data = result.best_match().amend_data;
    const auto& current = options();
    if (current.preferred_album_cover_size) {
        retain_closest_album_cover(amend_data.album_covers, *current.preferred_album_cover_size);
    }
    if (current.preferred_animated_cover_size) {
        retain_closest_album_cover(amend_data.animated_album_covers, *current.preferred_animated_cover_size);
        retain_closest_album_cover(amend_data.animated_first_frames, *current.preferred_animated_cover_size);
    }
    amend_data.apply(media, current.amend_options);
}

void MusicApiAmender::retain_closest_album_cover(api::music::AlbumCoverSizes& covers, std::int64_t size) {
    if (covers.empty()) {
        return;
    }
    // A negative size is clamped to 0 before the unsigned cast, so -5 does not wrap to a huge
    // value; the list is then replaced by the single chosen entry.
    auto chosen = covers.get(static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0)));
    covers = api::music::AlbumCoverSizes{std::move(chosen)};
}

} // namespace definitions::amenders
