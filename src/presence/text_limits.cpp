/*
 * Cuts a text to a character limit, counting characters with strlen_mb and falling back to bytes
 * when counting or cutting throws.
 */
#include "presence/text_limits.h"

#include <stdexcept>

#include "util/text.h"

namespace presence {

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
        util::truncate_mb(text, ellipsis ? n - 1 : n);
    } catch (const std::runtime_error&) {
        if (text.size() <= n) {
            return false;
        }
        // Example: n = 10 with an ellipsis keeps 4 bytes, and the 3-byte ellipsis is then
        // appended.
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

} // namespace presence
