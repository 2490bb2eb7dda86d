#pragma once

#include <functional>
#include <memory>

#include "media/media.h"
#include "media/media_comparator.h"
#include "pipeline/media_comparator_factory.h"

namespace definitions::common {

// Makes media::MediaComparator objects; an empty predicate compares every attribute.
class MediaComparatorFactory final
    : public pipeline::MediaComparatorFactory<Media, media::MediaComparisonAttribute> {
public:
    std::shared_ptr<pipeline::MediaComparator<Media>>
    create(std::function<bool(media::MediaComparisonAttribute)> predicate) const override;
};

} // namespace definitions::common
