#include "definitions/transformers/station_pattern.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "util/text.h"

// Terms used below: a line is a longest run of bytes other than "\n" and "\r" (what "." matches); a
// match starts on a line, keeps a group of bytes of that line, and reaches over white space (line
// breaks included) and an em dash to the station name, which ends on a line of its own or the same.
//
// Why the first byte of a line is the only start to try: the kept group begins with ".+", so when a
// match starts inside a line, one also starts at the line's first byte (after the previous match).
// Why the dash alone decides the rest: "\s*" before the dash is greedy and the dash is no white space,
// so a group end reaches exactly the dash that ends the white space run it starts, and everything
// after that dash depends on the dash alone.

namespace definitions::transformers {

namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::string_view em_dash = "\xE2\x80\x94";

// Station names, compared with the text in lower case (ASCII letters only). None of them starts
// with white space, which the reasoning in station_after() relies on.

// "<one or more bytes><suffix>"
constexpr std::array<std::string_view, 6> station_suffixes{
    "s sender",
    "\xE2\x80\x99s station", // the apostrophe is U+2019
    "さんのステーション",
    "的电台",
    "的電台",
    "의 스테이션",
};
// "<prefix><one or more bytes>"
constexpr std::array<std::string_view, 7> station_prefixes{
    "emisora de ",  "estación de ", "estação de ",  "station de : ",
    "station för ", "station van ", "stazione di ",
};
// "<prefix><one or more bytes>)"
constexpr std::string_view bracketed_station_prefix = "Моя станция (";

bool is_line_break(char c) {
    return c == '\n' || c == '\r';
}

// One replace() call. Positions only grow from one query to the next, so a one-entry cache per kind
// of fact keeps the whole scan linear, also for texts made of dashes, blanks and line breaks.
class Matcher {
public:
    explicit Matcher(std::string_view text) : m_text(text), m_lower(util::ascii_lower(text)) {}

    std::optional<std::string> replace(StationPattern::Kind kind) {
        std::string result;
        bool matched = false;
        std::size_t copied = 0;
        std::size_t at = 0;
        while (at < m_text.size()) {
            if (is_line_break(m_text[at])) {
                ++at;
                continue;
            }
            const auto end = line_end(at);
            const auto match =
                kind == StationPattern::Kind::Album ? match_album(at, end) : match_artist(at, end);
            if (!match) {
                at = end;
                continue;
            }
            // What lies between the previous match and this one stays, followed by the kept group.
            result.append(m_text.substr(copied, match->group_end - copied));
            copied = at = match->end;
            matched = true;
        }
        if (!matched) {
            return std::nullopt;
        }
        result.append(m_text.substr(copied));
        return result;
    }

private:
    struct Match {
        std::size_t group_end;
        std::size_t end;
    };

    // An em dash that may precede a station name.
    struct Dash {
        std::size_t at = npos;
        std::size_t spaces_begin = npos;      // where the white space before it begins
        std::optional<std::size_t> match_end; // set when a station name follows
    };

    struct Line {
        std::size_t begin = npos;
        std::size_t end = npos;
        std::array<std::size_t, station_suffixes.size()> last_suffix{};
        std::size_t last_bracket = npos;
    };

    // The group is the shortest: it ends where the white space before the first dash that a station
    // name follows begins (or after one byte).
    std::optional<Match> match_album(std::size_t begin, std::size_t end) {
        for (const auto at : dashes_after_group(begin, end)) {
            const auto& found = dash(at);
            if (found.match_end) {
                return Match{std::max(begin + 1, found.spaces_begin), *found.match_end};
            }
        }
        return std::nullopt;
    }

    // The group holds ".+—" as long as possible, then ".+?" as short as possible: its own dash is the
    // last one of the line that leaves a byte and then a dash with a station name after it.
    std::optional<Match> match_artist(std::size_t begin, std::size_t end) {
        const auto candidates = dashes_after_group(begin, end);
        std::vector<Dash> stations;
        for (const auto at : candidates) {
            if (const auto& found = dash(at); found.match_end) {
                stations.push_back(found);
            }
        }
        if (stations.empty()) {
            return std::nullopt;
        }
        const auto limit = std::min(end, stations.back().at);
        const auto own = std::find_if(candidates.rbegin(), candidates.rend(),
                                      [limit](std::size_t at) { return at + em_dash.size() + 1 <= limit; });
        if (own == candidates.rend()) {
            return std::nullopt;
        }
        const auto group_min = *own + em_dash.size() + 1;
        const auto station = std::find_if(stations.begin(), stations.end(),
                                          [group_min](const Dash& found) { return found.at >= group_min; });
        return Match{std::max(group_min, station->spaces_begin), *station->match_end};
    }

    // The dashes that a group starting at `begin` on the line [begin, end) can end before: those of
    // the line after its first byte, and the one that only white space separates from the line's end.
    std::vector<std::size_t> dashes_after_group(std::size_t begin, std::size_t end) {
        std::vector<std::size_t> result;
        const auto line = std::string_view(m_lower).substr(0, end);
        for (auto at = line.find(em_dash, begin + 1); at != npos;
             at = line.find(em_dash, at + em_dash.size())) {
            result.push_back(at);
        }
        if (end < m_text.size()) {
            const auto next = spaces_end(end);
            if (m_lower.compare(next, em_dash.size(), em_dash) == 0) {
                result.push_back(next);
            }
        }
        return result;
    }

    const Dash& dash(std::size_t at) {
        if (m_dash.at != at) {
            auto spaces_begin = at;
            while (spaces_begin > 0 && util::is_ascii_space(m_text[spaces_begin - 1])) {
                --spaces_begin;
            }
            m_dash = Dash{at, spaces_begin, station_after(at)};
        }
        return m_dash;
    }

    // The end of the match when a station name follows the dash at `at`: the end of the station
    // name's line, since the expression ends with ".*".
    std::optional<std::size_t> station_after(std::size_t at) {
        const auto after = at + em_dash.size();
        const auto name = spaces_end(after);
        if (name == m_text.size()) {
            return std::nullopt;
        }
        // "\s*" gives back white space for a name that begins with ".+", but a station name never
        // begins with white space, so a name with a suffix lies on the line of `name`, and its ".+"
        // can begin no earlier than after the last line break of the white space.
        auto earliest = after;
        for (auto i = after; i < name; ++i) {
            if (is_line_break(m_text[i])) {
                earliest = i + 1;
            }
        }
        const auto& facts = line(name);
        for (const auto last : facts.last_suffix) {
            if (last != npos && last >= earliest + 1) {
                return facts.end;
            }
        }
        for (const auto prefix : station_prefixes) {
            if (m_lower.compare(name, prefix.size(), prefix) == 0 && name + prefix.size() < facts.end) {
                return facts.end;
            }
        }
        if (m_lower.compare(name, bracketed_station_prefix.size(), bracketed_station_prefix) == 0 &&
            facts.last_bracket != npos && facts.last_bracket >= name + bracketed_station_prefix.size() + 1) {
            return facts.end;
        }
        return std::nullopt;
    }

    // The line that holds `at`, with the last place of each suffix and closing bracket on it.
    const Line& line(std::size_t at) {
        if (m_line.begin == npos || at < m_line.begin || at >= m_line.end) {
            auto begin = at;
            while (begin > 0 && !is_line_break(m_text[begin - 1])) {
                --begin;
            }
            m_line.begin = begin;
            m_line.end = line_end(at);
            const auto text = std::string_view(m_lower).substr(begin, m_line.end - begin);
            for (std::size_t i = 0; i < station_suffixes.size(); ++i) {
                const auto found = text.rfind(station_suffixes[i]);
                m_line.last_suffix[i] = found == npos ? npos : begin + found;
            }
            const auto bracket = text.rfind(')');
            m_line.last_bracket = bracket == npos ? npos : begin + bracket;
        }
        return m_line;
    }

    std::size_t line_end(std::size_t from) const {
        while (from < m_text.size() && !is_line_break(m_text[from])) {
            ++from;
        }
        return from;
    }

    std::size_t spaces_end(std::size_t from) {
        if (from < m_spaces_from || from > m_spaces_end) {
            m_spaces_from = from;
            m_spaces_end = from;
            while (m_spaces_end < m_text.size() && util::is_ascii_space(m_text[m_spaces_end])) {
                ++m_spaces_end;
            }
        }
        return m_spaces_end;
    }

    std::string_view m_text;
    std::string m_lower;
    Dash m_dash;
    Line m_line;
    std::size_t m_spaces_from = npos;
    std::size_t m_spaces_end = npos;
};

} // namespace

std::optional<std::string> StationPattern::replace(std::string_view text) const {
    return Matcher(text).replace(m_kind);
}

} // namespace definitions::transformers
