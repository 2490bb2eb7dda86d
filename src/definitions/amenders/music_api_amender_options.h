#pragma once

#include <cstdint>
#include <optional>

#include "api/music/amend_data.h"
#include "pipeline/hook.h"

namespace definitions::amenders {

using api::music::AmendOptions;

// The options of each music-service amender.
struct MusicApiAmenderOptions {
    // Target sizes in pixels of the still cover and of the animated cover; absent: the service's own.
    std::optional<std::int32_t> preferred_album_cover_size;
    std::optional<std::int32_t> preferred_animated_cover_size;
    AmendOptions amend_options;

    friend bool operator==(const MusicApiAmenderOptions&, const MusicApiAmenderOptions&) = default;
};

// How the pipeline's configuration job treats these options: an unchanged value is skipped, and a
// size that is not above 0 is stored as absent.
inline bool hook_options_unchanged(const MusicApiAmenderOptions& current,
                                   const MusicApiAmenderOptions& next) {
    return current == next;
}

void store_hook_options(pipeline::WithHookOptions<MusicApiAmenderOptions>& target,
                        MusicApiAmenderOptions options);

} // namespace definitions::amenders
