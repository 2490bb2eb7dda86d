#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace presence {

// Discord checks activity texts as JavaScript strings: lengths are UTF-16 code units, and a single
// text beyond its limit makes it refuse the whole activity.
struct FittedText {
    std::string text; // empty when the text counts as absent
    bool cut = false; // shortened to fit the maximum
};

// `text` (UTF-8) as Discord should get it, or nothing when it can go byte for byte as it is.
// Control characters (C0, DEL, C1, line and paragraph separators) are dropped and undecodable bytes
// become U+FFFD; what is left of only blanks or invisible format characters is absent. A text
// below `minimum` units is padded with blanks; one beyond `maximum` (0 for no maximum) is cut at
// the last boundary between user-perceived characters that fits, an ellipsis after it when asked,
// so that no emoji sequence, surrogate pair or letter with its marks is split. Any thread.
std::optional<FittedText> fit_activity_text(std::string_view text, std::size_t minimum, std::size_t maximum,
                                            bool ellipsis);

} // namespace presence
