#pragma once

#include <chrono>

struct Media;

namespace media {

// Completes a media item from some source (a web service, a conversion): `get` finds the data, the
// result's `apply` writes it into a media copy.
template <typename R>
class MediaAmender {
public:
    virtual ~MediaAmender() = default;
    // May block for up to `timeout`; throws when there is nothing to apply.
    virtual R get(const Media& media, std::chrono::milliseconds timeout) = 0;
};

class IAmendResult {
public:
    virtual ~IAmendResult() = default;
    virtual void apply(Media& media) const = 0;
};

} // namespace media
