/*
 * Checks StationPattern against std::regex references: for both kinds, replace must return exactly
 * what the reference expression gives. That is nullopt when the expression finds nothing, else the
 * text with each match replaced by its first group. A fixed list of texts covers dashes, white
 * space, line breaks, letter case, empty names and cut-off UTF-8. A seeded generator then builds
 * thousands of texts from pieces and also checks that enough of them match for the comparison to
 * mean anything.
 */
#include <cstddef>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "definitions/transformers/station_pattern.h"

namespace {

using definitions::transformers::StationPattern;

// The expressions whose results the pattern reproduces without backtracking. On short texts the
// library's matcher is quick enough to serve as the reference.
const std::regex& reference(StationPattern::Kind kind) {
    // Each alternative is one station name form, and the trailing `.*` takes the rest of the line.
    // In ECMAScript `.` does not match line terminators, so `.+` and `.*` stop at a line break.
    const std::string names =
        "(.+s\\ Sender|.+’s\\ Station|.+さんのステーション|.+的电台|.+的電台|.+의\\ 스테이션|"
        "Emisora\\ de\\ .+|Estación\\ de\\ .+|Estação\\ de\\ .+|Station\\ de\\ :\\ .+|"
        "Station\\ för\\ .+|Station\\ van\\ .+|Stazione\\ di\\ .+|"
        "Моя\\ станция\\ \\(.+\\)).*";
    const auto flags = std::regex::ECMAScript | std::regex::icase;
    // Both expressions are built once, on the first call. The lazy first group takes the shortest
    // text before an em dash that is followed by a station name, and `\s*` drops white space on
    // both sides of the dash: "Chill — Anna’s Station" gives "Chill".
    static const std::regex album("(.+?)\\s*—\\s*" + names, flags);
    // The first group must itself hold an em dash, so "Artist — Album — Estación de Ana" gives
    // "Artist — Album" while "Artist — Estación de Ana" does not match.
    static const std::regex artist("(.+—.+?)\\s*—\\s*" + names, flags);
    return kind == StationPattern::Kind::Album ? album : artist;
}

std::optional<std::string> expected(StationPattern::Kind kind, const std::string& text) {
    if (!std::regex_search(text, reference(kind))) {
        return std::nullopt;
    }
    // regex_replace rewrites every match and copies the text between matches, so "Mix — Anna’s
    // Station\nMix — Anna’s Station\n" gives "Mix\nMix\n".
    return std::regex_replace(text, reference(kind), "$1");
}

const char* kind_name(StationPattern::Kind kind) {
    return kind == StationPattern::Kind::Album ? "album" : "artist";
}

// Both tests iterate over these two kinds, so every text is checked against both expressions.
constexpr StationPattern::Kind kinds[] = {StationPattern::Kind::Album, StationPattern::Kind::Artist};

TEST(StationPatternTest, GivesWhatTheExpressionGivesOnChosenTexts) {
    const std::vector<std::string> texts{
        "Chill — Anna’s Station",
        "Chill — ANNA’S STATION",
        "Chill - Anna’s Station",
        "Chill—Anna’s Station",
        "— Anna’s Station",
        " — Anna’s Station",
        "Artist — Album — Estación de Ana",
        "A — B — C — Emisora de Ana — D",
        "Mix — Моя станция (Аня)",
        "Mix — Моя станция ()",
        "Mix — Station de : Ana",
        "Mix — Station de :",
        "Mix — 아나의 스테이션 extra",
        "Mix — 小明的电台",
        "Mix —\n Anna’s Station\nNext — Anna’s Station",
        "Mix\n— Anna’s Station",
        "Mix —\r\n\r\nAnna’s Station",
        "Mix — \nx’s Station",
        "Mix — Anna’s Station\nMix — Anna’s Station\n",
        "A — B\nC — D — Stazione di Ana",
        "— — — Station van ",
        "Mix — s Sender",
        "Mix —  s Sender",
        "Mix — \xE2\x80 Anna’s Station",
        "",
        "\n",
    };
    for (const auto kind : kinds) {
        for (const auto& text : texts) {
            // Labels any failure with the kind and the text, since the same texts run twice.
            SCOPED_TRACE(std::string(kind_name(kind)) + ": " + text);
            EXPECT_EQ(StationPattern(kind).replace(text), expected(kind, text));
        }
    }
}

// Random texts from pieces that every branch of the expressions reacts to: dashes, white space and
// line breaks, station names in different cases, cut-off UTF-8.
TEST(StationPatternTest, GivesWhatTheExpressionGivesOnRandomTexts) {
    // clang-format off
    const std::vector<std::string> pieces{
        "a", "B", "s", " ", "\t", "\n", "\r", "—", "—", "—", " — ", " — ", "–", "\xE2\x80", ")", "Ана",
        "’s Station", "’S STATION", "s Sender", "S sENDER", "さんのステーション", "的电台", "的電台", "의 스테이션",
        "Emisora de ", "EMISORA DE ", "Estación de ", "Estação de ", "Station de : ", "Station för ",
        "Station van ", "Stazione di ", "Моя станция ("};
    // clang-format on
    std::mt19937 random(20240801);
    // Counts, per kind, the texts the reference matched; index 0 is album and 1 is artist.
    std::size_t matches[2] = {0, 0};
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // Between 0 and 11 pieces, so empty texts also occur.
        for (auto count = random() % 12; count > 0; --count) {
            text += pieces[random() % pieces.size()];
        }
        for (const auto kind : kinds) {
            const auto want = expected(kind, text);
            // ASSERT stops at the first mismatch; the brackets make leading and trailing white
            // space visible in the message.
            ASSERT_EQ(StationPattern(kind).replace(text), want) << kind_name(kind) << ": [" << text << "]";
            matches[kind == StationPattern::Kind::Album ? 0 : 1] += want.has_value() ? 1 : 0;
        }
    }
    // The pieces are chosen so that both expressions match often enough to be compared.
    EXPECT_GT(matches[0], 500U);
    // The artist expression needs two em dashes before a name, so it matches less often and gets a
    // lower bar.
    EXPECT_GT(matches[1], 100U);
}

} // namespace
