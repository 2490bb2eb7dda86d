// GCC sees that the date parser may convert its unset seconds (see has_every_field below, which keeps
// such texts away from it). The warning is placed in the standard headers that the parser inlines, so
// it is silenced for this whole file, before anything is included.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "util/iso8601.h"

#include <sstream>
#include <string>
#include <string_view>

#include <date/date.h>

namespace {

// Reads `text` from the front, one expected piece at a time.
class Cursor {
public:
    explicit Cursor(std::string_view text) : m_text(text) {}

    bool digits(std::size_t least, std::size_t most) {
        std::size_t count = 0;
        while (count < most && count < m_text.size() && m_text[count] >= '0' && m_text[count] <= '9') {
            ++count;
        }
        m_text.remove_prefix(count);
        return count >= least;
    }
    bool character(char expected) {
        if (m_text.empty() || m_text.front() != expected) {
            return false;
        }
        m_text.remove_prefix(1);
        return true;
    }
    bool at_end() const { return m_text.empty(); }

private:
    std::string_view m_text;
};

// The date library reads the seconds of "%T" into a variable that it leaves unset when a field
// before them is missing, and converts that unset value all the same (undefined behaviour; the
// value can be a NaN). So only a text that has every field, as "%FT%TZ" reads them, reaches the
// parser, which then checks the fields' ranges. The year has no sign: a time before year 0 could
// not be written back.
bool has_every_field(std::string_view text) {
    Cursor cursor(text);
    if (!(cursor.digits(1, 4) && cursor.character('-') && cursor.digits(1, 2) && cursor.character('-') &&
          cursor.digits(1, 2) && cursor.character('T') && cursor.digits(1, 2) && cursor.character(':') &&
          cursor.digits(1, 2) && cursor.character(':') && cursor.digits(1, 2))) {
        return false;
    }
    if (cursor.character('.') && !cursor.digits(1, 6)) {
        return false;
    }
    return cursor.character('Z') && cursor.at_end();
}

} // namespace

void parse_iso8601_utc(
    const nlohmann::json& value,
    std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>& time_point) {
    const auto text = value.get<std::string>();
    if (!has_every_field(text)) {
        return;
    }
    std::istringstream in(text);
    date::sys_time<std::chrono::microseconds> parsed{};
    in >> date::parse("%FT%TZ", parsed);
    if (!in.fail()) {
        time_point = parsed;
    }
}
