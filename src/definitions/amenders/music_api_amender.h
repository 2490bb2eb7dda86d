#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "api/music/abstract_api.h"
#include "definitions/amenders/music_api_amender_options.h"
#include "definitions/hook_ids.h"
#include "pipeline/hook.h"
#include "pipeline/thread_pool.h"

namespace definitions::amenders {

// Completes a media item from one music service: looks the track up through the client (a memoized
// one in the application) on a one-thread pool of its own, waits for the answer while staying
// cancellable, keeps the best match's covers nearest the preferred sizes and applies the best match.
// Every outcome (found, not found, failed, cancelled) counts as success, so that the consumer's
// follow-up amenders always run.
//
// Threads: operator() on the pipeline's consumer thread under the hook's lock; cancelled() from any
// pipeline thread; the lookups on the pool's worker; api() from any thread. A cancelled call returns
// at once and leaves its lookup running; the next call waits for it, so the lookups of one service
// never overlap. Destruction aborts a lookup in flight and joins the worker.
class MusicApiAmender final : public pipeline::ConfigurableAmender<MusicApiAmenderOptions> {
public:
    // Throws std::runtime_error "The API cannot be null".
    MusicApiAmender(Amenders id, std::shared_ptr<api::music::AbstractApi> api);
    ~MusicApiAmender() override;

    std::size_t id() const override { return static_cast<std::size_t>(m_id); }
    void cancelled() override;
    void operator()(pipeline::PipelineElement& element) override;

    // The client, so that the application can set its country.
    std::shared_ptr<api::music::AbstractApi> api() const { return m_api; }

    // Trims the best match's covers to the preferred sizes and applies it with the amend options.
    void apply_result(Media& media, api::music::SearchResult& result) const;

    // Keeps only the entry that best serves `size` (AlbumCoverSizes::get); an empty list stays empty.
    static void retain_closest_album_cover(api::music::AlbumCoverSizes& covers, std::int64_t size);

private:
    struct SearchSlot {
        std::shared_ptr<api::music::SearchResult> result; // empty: not found, or the lookup failed
        bool done = false;                                // guarded by m_mutex
    };

    void perform_search(const api::music::TrackIdentity& identity, SearchSlot& slot);

    const Amenders m_id;
    const std::shared_ptr<api::music::AbstractApi> m_api;
    std::mutex m_mutex; // guards m_busy and the slots' completion; taken before the pool's lock
    std::condition_variable m_cv;
    bool m_busy = false;                 // a lookup is queued or running
    std::atomic<bool> m_stopping{false}; // set on destruction: an aborted lookup is no error
    pipeline::ThreadPool m_pool;         // last: its worker uses the members above
};

} // namespace definitions::amenders
