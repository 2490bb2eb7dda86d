#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "discord/rich_presence.h"

namespace presence {

// A Discord activity as the program builds it, before it is brought within Discord's limits.
// Empty texts mean "not set". Used by one thread at a time.
class DiscordPresenceInfo {
public:
    struct Button {
        std::string label;
        std::string url;
    };

    static constexpr std::size_t text_min = 2;
    static constexpr std::size_t text_max = 128;
    static constexpr std::size_t url_max = 256;
    static constexpr std::size_t label_min = 1;
    static constexpr std::size_t label_max = 32;

    std::int32_t type = 0;                // 0 playing, 2 listening, 3 watching
    std::int32_t status_display_type = 0; // 0 application name, 1 state, 2 details
    std::string details;
    std::string details_url;
    std::string state;
    std::string state_url;
    std::int64_t start = 0; // seconds since the epoch, 0 for none
    std::int64_t end = 0;   // seconds since the epoch, 0 for none
    std::string large_image;
    std::string large_text;
    std::string large_url;
    std::string small_image;
    std::string small_text;
    std::string small_url;
    std::array<Button, 2> buttons;

    // The activity within Discord's limits: control characters dropped, texts of blanks left out,
    // short texts padded, long ones cut (display texts with an ellipsis, links with a warning in
    // the log). The texts of the result point into this record and stay valid until the next call
    // or until the record changes.
    DiscordRichPresence to_discord();

    // `text` measured in UTF-16 code units as Discord measures it and brought within [minimum,
    // maximum] (0 for no maximum) by fit_activity_text; the result is `text` itself or an adjusted
    // copy kept in this record, empty for a text that counts as absent. `was_cut` tells whether it
    // was shortened.
    const char* valid_string_ref(const std::string& text, std::size_t minimum, std::size_t maximum,
                                 bool ellipsis, bool* was_cut = nullptr);

private:
    // A deque: adding a copy never moves the ones already handed out.
    std::deque<std::string> m_owned;
};

} // namespace presence
