#pragma once

#include <chrono>
#include <cmath>
#include <limits>

#include "applescript/property_type.h"

namespace definitions::origins::applescript {

// A number counted in the unit of the duration type From, as the integral duration To, rounded to the
// nearest whole unit with an exact half going to the even neighbour. Nothing stays nothing, and so does a
// number that is not finite or does not fit To.
template <typename Rep, typename From, typename To>
struct DurationUnitConverter {
    nadrel::applescript::PropertyPathAccessResult<To>
    operator()(const nadrel::applescript::PropertyPathAccessResult<Rep>& value) const {
        if (!value) {
            return std::nullopt;
        }
        // Scaled in Rep itself, so that 0.0015 s is 0.0015 * 1000.0 = 1.5 ms exactly as the player meant it.
        using Scaled = std::chrono::duration<Rep, typename To::period>;
        const Rep count = std::chrono::duration_cast<Scaled>(From(*value)).count();
        // The default rounding mode rounds halves to even.
        const Rep rounded = std::nearbyint(count);
        constexpr auto lowest = static_cast<Rep>(std::numeric_limits<typename To::rep>::lowest());
        constexpr auto highest = static_cast<Rep>(std::numeric_limits<typename To::rep>::max());
        if (!std::isfinite(rounded) || rounded < lowest || rounded >= highest) {
            return std::nullopt;
        }
        return To(static_cast<typename To::rep>(rounded));
    }
};

using Milliseconds = std::chrono::duration<std::int64_t, std::milli>;
using MillisecondsConverter =
    DurationUnitConverter<double, std::chrono::duration<double, std::milli>, Milliseconds>;
using SecondsConverter = DurationUnitConverter<double, std::chrono::duration<double>, Milliseconds>;

} // namespace definitions::origins::applescript
