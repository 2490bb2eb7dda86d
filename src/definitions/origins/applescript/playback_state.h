#pragma once

#include <cstdint>

namespace definitions::origins::applescript {

// Playing, FastForwarding and Rewinding count as playing, Paused as paused, the rest as no media.
enum class PlaybackState : std::int32_t {
    Unknown = 0,
    Stopped = 1,
    Playing = 2,
    Paused = 3,
    FastForwarding = 4,
    Rewinding = 5,
};

} // namespace definitions::origins::applescript
