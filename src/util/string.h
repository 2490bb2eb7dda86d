#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Small byte-wise text helpers of the web clients. Any thread.
namespace util::string {

// Calls `callback` with each part of `text` between `delimiter`s, trimmed of leading and trailing
// blanks, tabs, line feeds and carriage returns; empty parts are skipped.
template <typename Callback>
void for_each_trimmed_part(std::string_view text, char delimiter, Callback&& callback) {
    constexpr std::string_view blanks = " \t\n\r";
    while (true) {
        const auto end = text.find(delimiter);
        auto part = text.substr(0, end);
        const auto first = part.find_first_not_of(blanks);
        if (first != std::string_view::npos) {
            part = part.substr(first, part.find_last_not_of(blanks) - first + 1);
            callback(part);
        }
        if (end == std::string_view::npos) {
            return;
        }
        text.remove_prefix(end + 1);
    }
}

// A copy with every byte mapped to lower case by the current locale's single-byte mapping.
std::string as_lower(std::string_view text);

// Replaces the first occurrence of a non-empty `from` in `text` by `to`; tells whether it did.
bool replace_first(std::string& text, std::string_view from, std::string_view to);

// The length of the well-formed UTF-8 sequence at the start of a non-empty `text` (1 to 4), 0 when it
// starts with none: a stray continuation byte, an overlong form, a surrogate, a code point beyond
// U+10FFFF or a sequence cut short.
std::size_t utf8_sequence_length(std::string_view text) noexcept;
// Whether all of `text` is well-formed UTF-8.
bool is_utf8(std::string_view text) noexcept;

// The longest start of `text` of at most `max_bytes` bytes that does not end inside a UTF-8
// sequence. Bytes that are no valid UTF-8 are treated as single characters.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

} // namespace util::string
