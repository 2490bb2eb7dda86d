#pragma once

#include <cstdint>

namespace pipeline {

// The kind of a hook. Modifier is only a lookup key (taps, then filters, then transformers).
enum class HookType : std::int32_t {
    Tap = 1,
    Filter = 2,
    Transformer = 3,
    Modifier = 4,
    Amender = 5,
    Consumer = 6,
};

// How a modifier or amender is switched: for all consumers at once, or per consumer.
enum class HookCategory : std::int32_t {
    Global = 0,
    ConsumerSpecific = 1,
};

} // namespace pipeline
