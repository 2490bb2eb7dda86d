/*
 * Keeps, per consumer, a copy of the last media seen for each element, keyed first by the
 * element's origin and then by its media source, which is hashed and compared by value. is_changed
 * and exchange_previous store the new copy and return the old one under the lock, and the
 * comparator from set_comparator decides equality outside it. Both purge overloads and retain drop
 * entries, so the next sight of those elements counts as a change.
 */
#include "pipeline/consumer_media_history.h"

namespace pipeline {

void ConsumerMediaHistory::set_comparator(Comparator comparator) {
    std::lock_guard lock(m_mutex);
    m_comparator = std::move(comparator);
}

bool ConsumerMediaHistory::is_changed(const std::shared_ptr<Consumer>& consumer,
                                      const PipelineElement& element) {
    // Both are copied under the lock, so a concurrent set_comparator cannot replace the callable
    // while it runs outside the lock.
    Comparator comparator;
    MediaPtr previous;
    {
        std::lock_guard lock(m_mutex);
        // Returns before anything is recorded, so the history does not grow while no comparator is
        // set.
        if (!m_comparator) {
            return true;
        }
        comparator = m_comparator;
        previous = internal_exchange_previous(consumer, element);
    }
    // First sight: nothing was recorded before, so it counts as a change, although the current
    // media was already stored above.
    if (!previous) {
        return true;
    }
    // The comparator reports equality, so its negation is the change.
    return !comparator(consumer, element, previous);
}

MediaPtr ConsumerMediaHistory::exchange_previous(const std::shared_ptr<Consumer>& consumer,
                                                 const PipelineElement& element) {
    std::lock_guard lock(m_mutex);
    return internal_exchange_previous(consumer, element);
}

MediaPtr ConsumerMediaHistory::find_previous(const std::shared_ptr<Consumer>& consumer,
                                             const PipelineElement& element) const {
    std::lock_guard lock(m_mutex);
    return internal_find_previous(consumer, element);
}

MediaPtr ConsumerMediaHistory::internal_find_previous(const std::shared_ptr<Consumer>& consumer,
                                                      const PipelineElement& element) const {
    const auto by_consumer = m_entries.find(consumer);
    if (by_consumer == m_entries.end()) {
        return nullptr;
    }
    const auto by_origin = by_consumer->second.find(element.origin());
    if (by_origin == by_consumer->second.end()) {
        return nullptr;
    }
    // The element's current media source is the innermost key; by value means an equal source held
    // by a different pointer finds the same entry.
    const auto media = element.media();
    const auto by_source = by_origin->second.find(media->source);
    if (by_source == by_origin->second.end()) {
        return nullptr;
    }
    return by_source->second;
}

MediaPtr ConsumerMediaHistory::internal_exchange_previous(const std::shared_ptr<Consumer>& consumer,
                                                          const PipelineElement& element) {
    // Read before the insert below overwrites the entry under the same key.
    auto previous = internal_find_previous(consumer, element);
    const auto current = element.media();
    // Stores copies rather than the element's own objects, so the record stays as it was when this
    // element was seen.
    auto copy = std::make_shared<const Media>(*current);
    // A null source is kept as a null key instead of being copied.
    auto source = current->source ? std::make_shared<const media::MediaSource>(*current->source) : nullptr;
    // The consumer and origin levels are created on first use. When an equal source is already
    // present, it keeps its key and only the media is replaced.
    m_entries[consumer][element.origin()].insert_or_assign(std::move(source), std::move(copy));
    return previous;
}

void ConsumerMediaHistory::purge(const std::shared_ptr<Consumer>& consumer) {
    std::lock_guard lock(m_mutex);
    m_entries.erase(consumer);
}

void ConsumerMediaHistory::purge(const std::shared_ptr<Consumer>& consumer, const PipelineElement& element) {
    std::lock_guard lock(m_mutex);
    const auto by_consumer = m_entries.find(consumer);
    if (by_consumer == m_entries.end()) {
        return;
    }
    const auto by_origin = by_consumer->second.find(element.origin());
    if (by_origin == by_consumer->second.end()) {
        return;
    }
    // Only the entry for the element's current source goes; other sources under the same origin
    // stay.
    by_origin->second.erase(element.media()->source);
}

void ConsumerMediaHistory::retain(const Selection& selected) {
    std::lock_guard lock(m_mutex);
    for (auto& [consumer, origins] : m_entries) {
        // The (origin, source) pairs this consumer selected. A consumer missing from `selected`
        // gets an empty set and loses every entry, but its origin maps remain, now empty.
        SourceView kept;
        if (const auto chosen = selected.find(consumer); chosen != selected.end()) {
            for (const auto& data : chosen->second) {
                kept.emplace(data.element->origin(), data.element->media()->source);
            }
        }
        // Not a structured binding: clang 14 cannot capture one in a lambda.
        for (auto& origin_sources : origins) {
            const auto& origin = origin_sources.first;
            // An entry stays only when its origin and source pair appears in `kept`.
            std::erase_if(origin_sources.second, [&](const auto& entry) {
                return !kept.contains({origin, entry.first});
            });
        }
    }
}

std::size_t ConsumerMediaHistory::size(const std::shared_ptr<Consumer>& consumer) const {
    std::lock_guard lock(m_mutex);
    std::size_t count = 0;
    if (const auto by_consumer = m_entries.find(consumer); by_consumer != m_entries.end()) {
        for (const auto& [origin, sources] : by_consumer->second) {
            // Counts media entries across all origins, not the origins themselves.
            count += sources.size();
        }
    }
    return count;
}

} // namespace pipeline
