// Optimised builds see the date parser's seconds field as possibly unset on paths where the stream
// has already failed and the value is never used. The warning is placed in the standard headers
// that the parser inlines, so it is silenced for this whole file, before anything is included.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "util/iso8601.h"

#include <sstream>
#include <string>

#include <date/date.h>

void parse_iso8601_utc(
    const nlohmann::json& value,
    std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>& time_point) {
    std::istringstream in(value.get<std::string>());
    date::sys_time<std::chrono::microseconds> parsed{};
    in >> date::parse("%FT%TZ", parsed);
    if (!in.fail()) {
        time_point = parsed;
    }
}
