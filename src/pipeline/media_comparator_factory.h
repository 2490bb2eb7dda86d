#pragma once

#include <functional>
#include <memory>

#include "media/media_comparator.h"

namespace pipeline {

// Makes comparators for a choice of attributes. An empty predicate means every attribute, and the
// comparator's compare_all() is then true.
template <typename M, typename A>
class MediaComparatorFactory {
public:
    using media_type = M;
    using attribute_type = A;

    virtual ~MediaComparatorFactory() = default;

    virtual std::shared_ptr<MediaComparator<M>> create(std::function<bool(A)> predicate) const = 0;
};

} // namespace pipeline
