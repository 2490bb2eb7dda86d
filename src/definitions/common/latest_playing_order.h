#pragma once

#include "media/media.h"

namespace definitions::common {

// Playing media first; among media that both play or both do not, the most recently created first.
// A strict weak order that never throws: consumers sort their candidates with it.
struct LatestPlayingOrder {
    bool operator()(const Media& a, const Media& b) const noexcept {
        if (a.playback.playing != b.playback.playing) {
            return a.playback.playing;
        }
        return a.created_at > b.created_at;
    }
};

} // namespace definitions::common
