#include "util/text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cwchar>
#include <stdexcept>

#include <QChar>
#include <QString>

namespace {

// Steps over up to `limit` characters from the start of `text` and returns the number of bytes
// stepped over, with the number of characters in `steps`.
std::size_t step_characters(const std::string& text, std::size_t limit, std::size_t& steps) {
    std::mbstate_t state{};
    std::size_t offset = 0;
    steps = 0;
    while (steps < limit && offset < text.size()) {
        const std::size_t length = std::mbrlen(text.data() + offset, text.size() - offset, &state);
        if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) {
            throw std::runtime_error("strlen_mb(): conversion error");
        }
        if (length == 0) {
            // A NUL byte ends the text.
            break;
        }
        offset += length;
        ++steps;
    }
    return offset;
}

bool bytes_match(char a, char b) {
    const auto ua = static_cast<unsigned char>(a);
    const auto ub = static_cast<unsigned char>(b);
    return std::toupper(ua) == std::toupper(ub) || std::tolower(ua) == std::tolower(ub);
}

} // namespace

std::size_t strlen_mb(const std::string& text) {
    std::size_t steps = 0;
    std::mbstate_t state{};
    std::size_t offset = 0;
    while (offset < text.size()) {
        const std::size_t length = std::mbrlen(text.data() + offset, text.size() - offset, &state);
        if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) {
            throw std::runtime_error("strlen_mb(): conversion error");
        }
        if (length == 0) {
            break;
        }
        offset += length;
        ++steps;
    }
    return steps;
}

namespace util {

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (auto& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

namespace {

// Marks that are written or left out for the same name: accents, Arabic short vowels (and the
// tatweel, which only stretches a word) and Hebrew points. The other combining marks (kana voicing
// marks, Indic and Thai vowel signs, viramas) are part of the letters they follow.
bool is_optional_mark(char32_t code) {
    const auto in = [code](char32_t first, char32_t last) { return code >= first && code <= last; };
    return in(0x0300, 0x036F) || in(0x1AB0, 0x1AFF) || in(0x1DC0, 0x1DFF) || in(0x20D0, 0x20FF) ||
           in(0xFE20, 0xFE2F) ||
           // Arabic
           in(0x0610, 0x061A) || in(0x064B, 0x065F) || code == 0x0670 || in(0x06D6, 0x06DC) ||
           in(0x06DF, 0x06E4) || in(0x06E7, 0x06E8) || in(0x06EA, 0x06ED) || code == 0x0640 ||
           // Hebrew
           in(0x0591, 0x05BD) || code == 0x05BF || in(0x05C1, 0x05C2) || in(0x05C4, 0x05C5) || code == 0x05C7;
}

// Latin letters with a stroke, and letters written as two, have no decomposition: they are spelled
// as ASCII folding spells them, so that "Podsiadło" is "Podsiadlo" and "Straße" "Strasse". Applied
// after case folding, which has already made the capitals small.
std::u32string_view plain_latin(char32_t code) {
    switch (code) {
    case U'ł':
        return U"l";
    case U'đ':
    case U'ð':
        return U"d";
    case U'ø':
        return U"o";
    case U'ħ':
        return U"h";
    case U'ŧ':
        return U"t";
    case U'ı':
        return U"i";
    case U'ß':
    case U'ẞ':
        return U"ss";
    case U'æ':
        return U"ae";
    case U'œ':
        return U"oe";
    case U'þ':
        return U"th";
    default:
        return {};
    }
}

// The script of a letter as names are compared: Chinese characters and kana are one writing.
QChar::Script letter_script(char32_t code) {
    const auto script = QChar::script(code);
    return script == QChar::Script_Hiragana || script == QChar::Script_Katakana ? QChar::Script_Han : script;
}

// Articles that a player may leave out before a name, folded: English, Spanish, French, German,
// Italian, Portuguese and Dutch ones. Each is followed by a space; the elided "l'" by its apostrophe.
constexpr std::array<std::u32string_view, 21> articles = {
    U"the", U"a",  U"an", U"el", U"la",  U"los", U"las", U"le", U"les", U"die", U"der",
    U"das", U"il", U"lo", U"i",  U"gli", U"o",   U"os",  U"as", U"de",  U"het",
};

// The length of the article that `folded` begins with, or 0.
std::size_t leading_article_length(std::u32string_view folded) {
    const auto end = std::find_if(folded.begin(), folded.end(),
                                  [](char32_t code) { return QChar::isSpace(code) || QChar::isPunct(code); });
    if (end == folded.end()) {
        return 0;
    }
    const std::u32string_view word(folded.begin(), end);
    if (word == U"l" && (*end == U'\'' || *end == U'’')) {
        return word.size();
    }
    return QChar::isSpace(*end) && std::find(articles.begin(), articles.end(), word) != articles.end()
               ? word.size()
               : 0;
}

// Scripts written without spaces between words: every character may begin a word.
bool is_written_without_spaces(char32_t code) {
    return QChar::isLetter(code) && letter_script(code) == QChar::Script_Han;
}

} // namespace

FoldedText::FoldedText(std::string_view text) {
    static_assert(QChar::ScriptCount <= 256, "m_scripts holds every script");
    const auto decomposed = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
                                .normalized(QString::NormalizationForm_KD)
                                .toCaseFolded()
                                .toStdU32String();
    std::u32string code_points;
    code_points.reserve(decomposed.size());
    for (const char32_t code : decomposed) {
        if (is_optional_mark(code)) {
            continue;
        }
        const auto plain = plain_latin(code);
        if (plain.empty()) {
            code_points.push_back(code);
        } else {
            code_points += plain;
        }
    }
    // Blanks around a text say nothing: one of only blanks is nothing too.
    const auto folded =
        QString::fromStdU32String(code_points).normalized(QString::NormalizationForm_C).trimmed();
    m_folded = folded.toStdString();

    const auto folded_code_points = folded.toStdU32String();
    bool after_separator = true;
    for (const char32_t code : folded_code_points) {
        if (QChar::isSpace(code) || QChar::isPunct(code)) {
            after_separator = true;
            continue;
        }
        m_word_starts.push_back(after_separator || is_written_without_spaces(code) ||
                                (!m_compact.empty() && is_written_without_spaces(m_compact.back())));
        m_compact.push_back(code);
        after_separator = false;
        m_has_letter_or_digit = m_has_letter_or_digit || QChar::isLetterOrNumber(code);
        const auto script = letter_script(code);
        if (QChar::isLetter(code) && script != QChar::Script_Common && script != QChar::Script_Inherited) {
            m_scripts.set(static_cast<std::size_t>(script));
        }
    }
    m_word_starts.push_back(true);

    // An article counts only before a name with a letter or digit of its own.
    const auto article = leading_article_length(folded_code_points);
    if (article > 0 && std::any_of(m_compact.begin() + static_cast<std::ptrdiff_t>(article), m_compact.end(),
                                   [](char32_t code) { return QChar::isLetterOrNumber(code); })) {
        m_article_length = article;
    }
}

bool FoldedText::contains(const FoldedText& part) const noexcept {
    return !m_folded.empty() && !part.m_folded.empty() && m_folded.find(part.m_folded) != std::string::npos;
}

bool FoldedText::contains_words(const FoldedText& name) const {
    return name.m_has_letter_or_digit && contains_words(name.m_compact);
}

bool FoldedText::names_with_article(const FoldedText& name) const {
    return name.m_article_length > 0 &&
           contains_words(std::u32string_view(name.m_compact).substr(name.m_article_length));
}

bool FoldedText::contains_words(std::u32string_view compact) const {
    const auto length = compact.size();
    for (auto at = m_compact.find(compact); at != std::u32string::npos;
         at = m_compact.find(compact, at + 1)) {
        if (m_word_starts[at] && m_word_starts[at + length]) {
            return true;
        }
    }
    return false;
}

bool FoldedText::comparable_with(const FoldedText& other) const noexcept {
    if (empty() || other.empty()) {
        return false;
    }
    return m_scripts.none() || other.m_scripts.none() || (m_scripts & other.m_scripts).any();
}

void truncate_mb(std::string& text, std::size_t count) {
    if (text.empty() || count == 0) {
        text.clear();
        return;
    }
    std::size_t steps = 0;
    const std::size_t keep = step_characters(text, count, steps);
    text.resize(keep);
}

bool truncate_ellipsis(std::string& text, std::size_t n, bool ellipsis) {
    if (n == 0) {
        const bool changed = !text.empty();
        text.clear();
        return changed;
    }

    try {
        if (strlen_mb(text) <= n) {
            return false;
        }
        truncate_mb(text, ellipsis ? n - 1 : n);
    } catch (const std::runtime_error&) {
        if (text.size() <= n) {
            return false;
        }
        std::size_t keep = n / 2;
        if (ellipsis && keep > 0) {
            --keep;
        }
        text.resize(keep);
    }
    if (ellipsis) {
        text += ellipsis_text;
    }
    return true;
}

} // namespace util

bool string_contains_insensitive(const std::string& text, const std::string& part) {
    if (text.empty() || part.size() > text.size()) {
        return false;
    }
    return std::search(text.begin(), text.end(), part.begin(), part.end(), bytes_match) != text.end() ||
           part.empty();
}

bool string_equals_insensitive(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), bytes_match);
}

std::string wstring_to_string(const std::wstring& text) {
    std::string result;
    result.reserve(text.size());
    for (const wchar_t character : text) {
        const auto code = static_cast<std::uint32_t>(character);
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            throw std::range_error("wstring_to_string: invalid code point");
        }
        if (code < 0x80) {
            result += static_cast<char>(code);
        } else if (code < 0x800) {
            result += static_cast<char>(0xC0 | (code >> 6));
            result += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            result += static_cast<char>(0xE0 | (code >> 12));
            result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            result += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            result += static_cast<char>(0xF0 | (code >> 18));
            result += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            result += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            result += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return result;
}
