/*
 * Checks cover sizes and picks, from a cover's images, the one that best serves a requested size.
 */
#include "api/music/album_cover.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "api/error.h"

namespace api::music {

AlbumCover::AlbumCover(std::string url_, std::optional<std::uint64_t> size_)
    : url(std::move(url_)),
      size(size_) {
    if (size && *size == 0) {
        throw std::invalid_argument("The album cover size must be greater than zero");
    }
}

const AlbumCover& AlbumCoverSizes::get(std::uint64_t target_size) const {
    if (m_covers.empty()) {
        throw Error("No album cover images");
    }
    // Clamping to the largest int64 keeps the cast from turning a huge target negative.
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const auto target = static_cast<std::int64_t>(std::min(target_size, max));
    const auto size_of = [](const AlbumCover& cover) {
        return static_cast<std::int64_t>(cover.size.value_or(0));
    };

    const AlbumCover* best = &m_covers.front();
    for (const auto& cover : m_covers) {
        const auto current = size_of(*best);
        const auto candidate = size_of(cover);
        // Example: sizes 100, 600 and 300 with target 250. 600 replaces 100 as the first size at
        // or above the target, then 300 replaces 600 as a smaller size still at or above it.
        const bool replace = (current < target && candidate < target && candidate > current) ||
                             (current >= target && candidate >= target && candidate < current) ||
                             (current < target && candidate >= target);
        if (replace) {
            best = &cover;
        }
    }
    return *best;
}

} // namespace api::music
