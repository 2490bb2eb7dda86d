/*
 * Keeps, per origin, the last accepted media report and the sets of sources it reported, and
 * decides whether each new report changes anything. MediaState compares media with an optional
 * comparator and rebuilds the origin's part of the flat media view on every change.
 * MediaSourceState keeps two categories of sources per origin and stores a set whenever its
 * category changes. It touches the shared source view only when a source appears in or disappears
 * from the union of the origin's two categories.
 */
#include "pipeline/media_state.h"

#include <stdexcept>
#include <vector>

namespace pipeline {

// media must be non-null. The map keeps the first media of each source, so a duplicate leaves the
// earlier one in place.
bool MediaStateUpdate::add(MediaPtr media) {
    auto source = media->source;
    return m_data.emplace(std::move(source), std::move(media)).second;
}

void MediaState::set_comparator(std::shared_ptr<pipeline::MediaComparator<Media>> comparator) {
    m_comparator = std::move(comparator);
}

bool MediaState::has_changes(const OriginPtr& origin, MediaStateUpdate::Data& data) const {
    // Without a comparator every report counts as a change, even one identical to the last.
    if (!m_comparator) {
        return true;
    }
    const auto stored = m_origins.find(origin);
    if (stored == m_origins.end()) {
        // An origin not seen before changes things only if it reports some media.
        return !data.empty();
    }
    if (data.empty()) {
        // Stored data is never empty because apply erases the origin instead, so an empty report
        // here always removes media.
        return true;
    }
    // Every entry is visited even after a change is found, so that each equal media is swapped for
    // its stored record. Example: stored {A: m1, B: m2}, report {A: m1', C: m3} with m1' equal to
    // m1. The sizes match, A takes m1 back and C is new, so the result is true and data holds {A:
    // m1, C: m3}.
    bool changed = data.size() != stored->second.size();
    for (auto& [source, media] : data) {
        const auto previous = stored->second.find(source);
        if (previous == stored->second.end()) {
            changed = true;
        } else if (!m_comparator->equals(*media, *previous->second)) {
            changed = true;
        } else {
            media = previous->second;
        }
    }
    return changed;
}

bool MediaState::apply(const OriginPtr& origin, MediaStateUpdate update) {
    auto data = update.take();
    if (!has_changes(origin, data)) {
        return false;
    }
    if (data.empty()) {
        m_origins.erase(origin);
    } else {
        m_origins[origin] = std::move(data);
    }
    // The origin's entries in the view are rebuilt from scratch, one (origin, media) pair per
    // stored source.
    m_view.erase(origin);
    if (const auto stored = m_origins.find(origin); stored != m_origins.end()) {
        for (const auto& [source, media] : stored->second) {
            m_view.emplace(origin, media);
        }
    }
    return true;
}

MediaSourceState::OriginSources& MediaSourceState::sources_of(Category category) {
    // Shares the lookup with the const overload and casts the constness back off, since this
    // overload is only reached through a non-const object.
    return const_cast<OriginSources&>(std::as_const(*this).sources_of(category));
}

const MediaSourceState::OriginSources& MediaSourceState::sources_of(Category category) const {
    switch (category) {
    case Category::Media:
        // Index 0 holds media sources and index 1 source reports, matching the enum values.
        return m_categories[0];
    case Category::Sources:
        return m_categories[1];
    }
    // Reached only for values outside the enum.
    throw std::runtime_error("Unknown category");
}

const MediaSourceState::OriginSources& MediaSourceState::other_than(Category category) const {
    return sources_of(category == Category::Media ? Category::Sources : Category::Media);
}

bool MediaSourceState::has_category_changes(Category category, const OriginPtr& origin,
                                            const SourceSet& set) const {
    const auto& own = sources_of(category);
    const auto stored = own.find(origin);
    if (stored == own.end()) {
        // For an unknown origin, only a non-empty set is a change.
        return !set.empty();
    }
    // Stored sets are never empty, so an empty set here means removal.
    if (set.empty() || set.size() != stored->second.size()) {
        return true;
    }
    for (const auto& source : stored->second) {
        const auto found = set.find(source);
        // Sources are found by value but must also be the same object, so a source replaced by an
        // equal new object still counts and gets stored.
        if (found == set.end() || found->get() != source.get()) {
            return true;
        }
    }
    return false;
}

bool MediaSourceState::has_global_changes(Category category, const OriginPtr& origin,
                                          const SourceSet& set) const {
    const auto& own = sources_of(category);
    const auto& other = other_than(category);
    const auto other_set = other.find(origin);
    // A source that the other category of this origin holds stays in the view whatever this
    // category does. Example: Media holds {S1} and Sources holds {S1, S2}. A media report with no
    // sources drops S1 from Media, but Sources still holds it, so the result is false.
    const auto other_holds = [&](const SourcePtr& source) {
        return other_set != other.end() && other_set->second.contains(source);
    };
    const auto stored = own.find(origin);
    if (stored != own.end()) {
        for (const auto& source : stored->second) {
            if (!set.contains(source) && !other_holds(source)) {
                return true;
            }
        }
        for (const auto& source : set) {
            if (!stored->second.contains(source) && !other_holds(source)) {
                return true;
            }
        }
        return false;
    }
    // With no stored set, an empty set adds nothing, and a non-empty one changes the view unless
    // the other category already holds every source in it.
    if (set.empty()) {
        return false;
    }
    if (other_set == other.end()) {
        return true;
    }
    for (const auto& source : set) {
        if (!other_set->second.contains(source)) {
            return true;
        }
    }
    return false;
}

bool MediaSourceState::apply(Category category, const OriginPtr& origin, SourceSet set) {
    if (!has_category_changes(category, origin, set)) {
        return false;
    }
    // Computed before the stored set is replaced, since it compares against the old set.
    const bool global = has_global_changes(category, origin, set);
    auto& own = sources_of(category);
    own.erase(origin);
    if (!set.empty()) {
        // A category change that leaves the view alone is still stored, so the new objects are
        // kept.
        own.emplace(origin, std::move(set));
    }
    if (global) {
        update_view(m_view, category, origin);
    }
    return global;
}

bool MediaSourceState::update_view(SourceView& view, Category category, const OriginPtr& origin) const {
    // Checks a pair against both categories of that pair's origin. It runs for every origin in the
    // view, not only the one given.
    const auto held = [this](const OriginSource& pair) {
        for (const auto& sources : m_categories) {
            const auto found = sources.find(pair.first);
            if (found != sources.end() && found->second.contains(pair.second)) {
                return true;
            }
        }
        return false;
    };
    bool changed = false;
    // First drops pairs that no category holds any more, then adds the sources of the changed set.
    for (auto it = view.begin(); it != view.end();) {
        if (held(*it)) {
            ++it;
        } else {
            it = view.erase(it);
            changed = true;
        }
    }
    const auto& own = sources_of(category);
    if (const auto stored = own.find(origin); stored != own.end()) {
        for (const auto& source : stored->second) {
            // Pairs compare sources by value, so an equal pair already present keeps its older
            // object and counts as no change.
            changed |= view.emplace(origin, source).second;
        }
    }
    return changed;
}

} // namespace pipeline
