#pragma once

#include <cstddef>
#include <string>

namespace presence {

// The horizontal ellipsis "…" in UTF-8.
inline constexpr const char* ellipsis_text = "\xe2\x80\xa6";

// Shortens `text` in place to at most `n` characters of the current locale, the last of them an
// ellipsis when `ellipsis` is set, and tells whether it changed the text. A text that cannot be
// decoded keeps its first n / 2 bytes (one less before an ellipsis) unless it has at most n bytes.
bool truncate_ellipsis(std::string& text, std::size_t n, bool ellipsis);

} // namespace presence
