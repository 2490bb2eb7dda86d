#pragma once

#include <bitset>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Multibyte texts follow the process's current locale (the application selects a UTF-8 one).
// Both functions keep their conversion state on the stack, so any thread may call them at once.

// The number of characters before the end or a NUL byte. Throws std::runtime_error
// "strlen_mb(): conversion error" at an invalid or incomplete sequence.
std::size_t strlen_mb(const std::string& text);

namespace util {

// Keeps the first `count` characters (stopping early at a NUL byte). Throws the same error as
// strlen_mb at an invalid sequence within them, leaving the text unchanged.
void truncate_mb(std::string& text, std::size_t count);

// The horizontal ellipsis "…" in UTF-8.
inline constexpr const char* ellipsis_text = "\xe2\x80\xa6";

// Shortens `text` in place to at most `n` characters of the current locale, the last of them an
// ellipsis when `ellipsis` is set, and tells whether it changed the text. A text that cannot be
// decoded keeps its first n / 2 bytes (one less before an ellipsis) unless it has at most n bytes.
bool truncate_ellipsis(std::string& text, std::size_t n, bool ellipsis);

// Locale-independent helpers for texts compared byte by byte.
// The text with the ASCII letters A to Z in lower case; every other byte stays.
std::string ascii_lower(std::string_view text);
// Space, tab, line feed, vertical tab, form feed or carriage return.
constexpr bool is_ascii_space(char c) noexcept {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A UTF-8 text in the form in which names and titles of different sources are compared: Unicode
// case folding and compatibility decomposition with the marks that a name may be written with or
// without dropped (accents, Arabic short vowels and the tatweel, Hebrew points), the Latin letters
// with a stroke and those written as two spelled in ASCII (ł as l, ß as ss, æ as ae), then
// composed again and trimmed of blanks. So "Beyoncé", "BEYONCE", a decomposed "Beyoncé" and
// "ＢＥＹＯＮＣＥ" are one text, and so are "Podsiadło" and "Podsiadlo", while letters stay whole:
// a Hangul syllable, a kana with its voicing mark and an Indic consonant with its vowel sign are
// still themselves. Invalid UTF-8 counts as U+FFFD.
class FoldedText {
public:
    explicit FoldedText(std::string_view text);

    // Whether `part` is found in this text. A text that folds to nothing finds nothing and is
    // found nowhere.
    bool contains(const FoldedText& part) const noexcept;

    // Whether `name` is found here from the start of a word to the end of one, the spaces and
    // punctuation of both left out: "AC/DC" has the words of "AC-DC", "星野 葵" those of "星野葵"
    // (every Chinese character or kana may begin a word), "The Lanterns" those of "Lanterns", but
    // "Love Song" not those of "Eson". A name without a letter or digit has no words.
    bool contains_words(const FoldedText& name) const;

    // Whether this text names `name`: contains it, or its words.
    bool names(const FoldedText& name) const { return contains(name) || contains_words(name); }

    // Whether `name` is one leading article and a name whose words are found here: the article that
    // a player leaves out and a service keeps. "Lanterns" (or "Mira Sol & Lanterns") so names "The
    // Lanterns", "Lobos" "Los Lobos" and "Impératrice" "L'Impératrice"; but "Drake" does not name
    // "Nick Drake", nor "嵐" "嵐山". The articles are English, Spanish, French, German, Italian,
    // Portuguese and Dutch ones, each followed by a space ("l'" by its apostrophe).
    bool names_with_article(const FoldedText& name) const;

    // Whether two names are written so that they can be told apart: their letters share a script
    // (Chinese characters and kana count as one). A name without letters reads the same in every
    // script; a text that folds to nothing can be compared with nothing.
    bool comparable_with(const FoldedText& other) const noexcept;

    bool empty() const noexcept { return m_folded.empty(); }
    bool operator==(const FoldedText& other) const noexcept { return m_folded == other.m_folded; }

    // The folded form in UTF-8.
    const std::string& str() const noexcept { return m_folded; }

private:
    bool contains_words(std::u32string_view compact) const;

    std::string m_folded;
    // The folded text without spaces and punctuation, and where its words begin: word_starts[i]
    // tells whether a word begins at compact[i]; one more entry stands for the end.
    std::u32string m_compact;
    std::vector<bool> m_word_starts;
    bool m_has_letter_or_digit = false;
    // The compact length of a leading article before a name, or 0.
    std::size_t m_article_length = 0;
    // The scripts of the letters, by QChar::Script.
    std::bitset<256> m_scripts;
};

} // namespace util

// Byte-wise under the current locale: two bytes match when their upper-case or their lower-case
// forms are equal. An empty part is found in every text but an empty one.
bool string_contains_insensitive(const std::string& text, const std::string& part);
bool string_equals_insensitive(const std::string& a, const std::string& b);

// UTF-8 of a text of code points. Throws std::range_error for a value that is no code point (above
// U+10FFFF or a surrogate).
std::string wstring_to_string(const std::wstring& text);
