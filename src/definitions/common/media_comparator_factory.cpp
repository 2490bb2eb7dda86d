/*
 * Wraps the given attribute predicate in a media::MediaComparator and returns it through the
 * pipeline's comparator interface.
 */
#include "definitions/common/media_comparator_factory.h"

namespace definitions::common {

std::shared_ptr<pipeline::MediaComparator<Media>>
MediaComparatorFactory::create(std::function<bool(media::MediaComparisonAttribute)> predicate) const {
    return std::make_shared<media::MediaComparator>(std::move(predicate));
}

} // namespace definitions::common
