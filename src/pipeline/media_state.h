#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "media/media.h"
#include "media/media_comparator.h"
#include "media/media_source.h"
#include "pipeline/media_origin.h"
#include "pipeline/ptr_value_hash.h"

namespace pipeline {

// Origins are keyed by address, sources by value (their players' interfaces and ids).
using OriginPtr = std::shared_ptr<const PipelineMediaOrigin>;
using MediaPtr = std::shared_ptr<const Media>;
using SourcePtr = std::shared_ptr<const media::MediaSource>;

using SourceSet = std::unordered_set<SourcePtr, util::PtrValueHash, util::PtrValueEqual>;
using OriginSource = std::pair<OriginPtr, SourcePtr>;
// Every (origin, media) pair of every origin.
using MediaView = std::unordered_multimap<OriginPtr, MediaPtr>;
// Every (origin, source) pair that some origin reported, through its media or its sources.
using SourceView = std::unordered_set<OriginSource, util::PairHash<std::hash<OriginPtr>, util::PtrValueHash>,
                                      util::PairEqual<std::equal_to<OriginPtr>, util::PtrValueEqual>>;

// The media of one report: at most one media per source.
class MediaStateUpdate {
public:
    using Data = std::unordered_map<SourcePtr, MediaPtr, util::PtrValueHash, util::PtrValueEqual>;

    // False, with nothing changed, when the media's source already has a media in this update.
    bool add(MediaPtr media);

    const Data& data() const noexcept { return m_data; }
    Data take() noexcept { return std::move(m_data); }

private:
    Data m_data;
};

// The sources of one report.
using MediaSourceStateUpdate = SourceSet;

// The last accepted media of every origin, and the flat view of them. Guarded by the pipeline's run
// state lock.
class MediaState {
public:
    // Whether `data` differs from what `origin` last reported. Media found equal by the change
    // comparator are replaced in `data` by the stored records, so that they keep their identity.
    bool has_changes(const OriginPtr& origin, MediaStateUpdate::Data& data) const;
    // Stores the update when it changes anything; returns whether it did.
    bool apply(const OriginPtr& origin, MediaStateUpdate update);

    void set_comparator(std::shared_ptr<pipeline::MediaComparator<Media>> comparator);
    bool has_comparator() const noexcept { return m_comparator != nullptr; }

    const MediaView& view() const noexcept { return m_view; }
    const std::unordered_map<OriginPtr, MediaStateUpdate::Data>& origins() const noexcept {
        return m_origins;
    }

private:
    std::unordered_map<OriginPtr, MediaStateUpdate::Data> m_origins;
    MediaView m_view;
    std::shared_ptr<pipeline::MediaComparator<Media>> m_comparator;
};

// The sources every origin reported, in two categories: those of its media and those of its source
// reports. The view holds a source while either category of its origin holds it. Guarded by the
// pipeline's run state lock.
class MediaSourceState {
public:
    enum class Category : std::int32_t {
        Media = 0,
        Sources = 1,
    };

    // Whether `set` differs from the category's stored set of `origin` (a source replaced by an equal
    // but different object counts as a change).
    bool has_category_changes(Category category, const OriginPtr& origin, const SourceSet& set) const;
    // Whether storing `set` would change the view.
    bool has_global_changes(Category category, const OriginPtr& origin, const SourceSet& set) const;
    // Stores the set when it is a category change; returns whether the view changed.
    bool apply(Category category, const OriginPtr& origin, SourceSet set);
    // Brings `view` in line with both categories after the category's set of `origin` changed.
    bool update_view(SourceView& view, Category category, const OriginPtr& origin) const;

    const SourceView& view() const noexcept { return m_view; }

private:
    using OriginSources = std::unordered_map<OriginPtr, SourceSet>;

    // Throw std::runtime_error "Unknown category" for any other value.
    OriginSources& sources_of(Category category);
    const OriginSources& sources_of(Category category) const;
    const OriginSources& other_than(Category category) const;

    std::array<OriginSources, 2> m_categories;
    SourceView m_view;
};

} // namespace pipeline
