#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "media/media.h"
#include "media/media_source.h"

namespace pipeline {

// A source of media reports: watches players on its own threads and reports, each time, the complete
// current list of what it sees. The pipeline installs the callbacks and drives the origin's lifecycle;
// an origin must guard its stored callbacks itself, since it calls them from its own threads.
template <typename M, typename S>
class MediaOrigin {
public:
    using MediaCallback = std::function<void(std::vector<M>)>;
    using SourceCallback = std::function<void(std::vector<S>)>;

    // Called only after destroy() and join().
    virtual ~MediaOrigin() = default;

    // Stores the media callback; an empty function stops media reports.
    virtual void on_media(MediaCallback callback) = 0;
    // Stores the source callback; an origin that reports media only may ignore it.
    virtual void on_source(SourceCallback callback) = 0;
    // Starts or pauses observing and reporting.
    virtual void active(bool active) = 0;
    // Stops all work and releases resources; no callback is called afterwards.
    virtual void destroy() = 0;
    // Waits until the origin's threads have ended.
    virtual void join() = 0;
};

using PipelineMediaOrigin =
    MediaOrigin<std::shared_ptr<const Media>, std::shared_ptr<const media::MediaSource>>;

} // namespace pipeline
