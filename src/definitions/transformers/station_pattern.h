#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace definitions::transformers {

// Finds the personal station names that Apple Music appends after an em dash to the album or artist
// text of a station ("Chill — Anna’s Station", "… — Estación de Ana", "… — Моя станция (Аня)") and
// cuts them off.
//
// It gives what std::regex_replace(text, expression, "$1") gives for these ECMAScript expressions,
// case-insensitive, on the UTF-8 bytes ("." is one byte other than a line break, only ASCII letters
// fold, \s is ASCII white space):
//   album:   (.+?)\s*—\s*(STATION).*
//   artist:  (.+—.+?)\s*—\s*(STATION).*
//   STATION: .+s\ Sender|.+’s\ Station|.+さんのステーション|.+的电台|.+的電台|.+의\ 스테이션|
//            Emisora\ de\ .+|Estación\ de\ .+|Estação\ de\ .+|Station\ de\ :\ .+|Station\ för\ .+|
//            Station\ van\ .+|Stazione\ di\ .+|Моя\ станция\ \(.+\)
// but it matches by hand in linear time. The texts come from players, and the library's backtracking
// matcher needs seconds for a few hundred bytes of dashes and exhausts the stack on a long text.
class StationPattern {
public:
    enum class Kind {
        Album,  // everything before the dash that precedes the station name is kept
        Artist, // the kept text must itself hold an em dash ("Artist — Album — Anna’s Station")
    };

    explicit constexpr StationPattern(Kind kind) noexcept : m_kind(kind) {}

    // The text with every match replaced by the text that the match keeps; empty when nothing
    // matches. Any thread.
    std::optional<std::string> replace(std::string_view text) const;

private:
    Kind m_kind;
};

} // namespace definitions::transformers
