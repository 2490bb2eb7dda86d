#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "pipeline/hook.h"
#include "pipeline/media_state.h"
#include "pipeline/pipeline_media.h"

namespace pipeline {

// A per-consumer change gate: remembers, for every element a consumer selected, the media as it was
// last seen here, and tells whether the element's media changed since then for that consumer.
// Elements are located by consumer, origin and the source of their current media. Any thread; every
// operation takes the history's own lock, and the comparator runs outside it.
class ConsumerMediaHistory {
public:
    // Whether the element's current media equals the previous one for that consumer.
    using Comparator = std::function<bool(const std::shared_ptr<Consumer>& consumer,
                                          const PipelineElement& element, const MediaPtr& previous)>;
    using Selection = std::unordered_map<std::shared_ptr<Consumer>, std::vector<ConsumerData>>;

    void set_comparator(Comparator comparator);

    // Records the element's current media and returns whether it differs from the one recorded before
    // (first sight counts as a change). Without a comparator: always true, nothing recorded.
    bool is_changed(const std::shared_ptr<Consumer>& consumer, const PipelineElement& element);
    // Records a copy of the element's current media; returns the one recorded before, or null.
    MediaPtr exchange_previous(const std::shared_ptr<Consumer>& consumer, const PipelineElement& element);
    MediaPtr find_previous(const std::shared_ptr<Consumer>& consumer, const PipelineElement& element) const;
    // Forgets everything recorded for the consumer.
    void purge(const std::shared_ptr<Consumer>& consumer);
    // Forgets what was recorded for the element, so that it counts as changed next time.
    void purge(const std::shared_ptr<Consumer>& consumer, const PipelineElement& element);
    // Forgets every element that `selected` does not hold for its consumer.
    void retain(const Selection& selected);

    // The number of media recorded for the consumer.
    std::size_t size(const std::shared_ptr<Consumer>& consumer) const;

private:
    using SourceMedia = std::unordered_map<SourcePtr, MediaPtr, util::PtrValueHash, util::PtrValueEqual>;
    using OriginMedia = std::unordered_map<OriginPtr, SourceMedia>;

    // Expects m_mutex held.
    MediaPtr internal_find_previous(const std::shared_ptr<Consumer>& consumer,
                                    const PipelineElement& element) const;
    MediaPtr internal_exchange_previous(const std::shared_ptr<Consumer>& consumer,
                                        const PipelineElement& element);

    mutable std::mutex m_mutex; // a leaf: nothing else is locked while it is held
    Comparator m_comparator;
    std::unordered_map<std::shared_ptr<Consumer>, OriginMedia> m_entries;
};

} // namespace pipeline
