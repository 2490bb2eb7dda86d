#include "presence/discord_presence_info.h"

#include <stdexcept>

#include "presence/utf8_locale.h"
#include "util/logging.h"
#include "util/text.h"

namespace presence {

const char* DiscordPresenceInfo::valid_string_ref(const std::string& text, std::size_t minimum,
                                                  std::size_t maximum, bool ellipsis, bool* was_cut) {
    const Utf8LocaleScope utf8;
    if (was_cut != nullptr) {
        *was_cut = false;
    }

    std::size_t count = 0;
    try {
        count = strlen_mb(text);
    } catch (const std::runtime_error&) {
        count = text.size();
    }
    if (count == 0) {
        return "";
    }

    if (count < minimum) {
        m_owned.push_back(text + std::string(minimum - count, ' '));
        return m_owned.back().c_str();
    }
    if (maximum > 0 && count > maximum) {
        std::string copy = text;
        if (util::truncate_ellipsis(copy, maximum, ellipsis)) {
            m_owned.push_back(std::move(copy));
            if (was_cut != nullptr) {
                *was_cut = true;
            }
            return m_owned.back().c_str();
        }
    }
    return text.c_str();
}

DiscordRichPresence DiscordPresenceInfo::to_discord() {
    const Utf8LocaleScope utf8;
    m_owned.clear();
    DiscordRichPresence result;

    result.state = valid_string_ref(state, text_min, text_max, true);
    result.details = valid_string_ref(details, text_min, text_max, true);
    result.large_text = valid_string_ref(large_text, text_min, text_max, true);
    result.small_text = valid_string_ref(small_text, text_min, text_max, true);

    const auto link = [&](const std::string& value, const char* warning) {
        bool cut = false;
        const char* valid = valid_string_ref(value, 0, url_max, false, &cut);
        if (cut) {
            logging::warning() << warning << logging::quoted(value);
        }
        return valid;
    };
    result.state_url = link(state_url, "Discord: state URL too long, was truncated: ");
    result.details_url = link(details_url, "Discord: details URL too long, was truncated: ");
    result.large_url = link(large_url, "Discord: large image URL too long, was truncated: ");
    result.small_url = link(small_url, "Discord: small image URL too long, was truncated: ");

    result.type = type;
    result.status_display_type = status_display_type;
    result.start_timestamp = start;
    result.end_timestamp = end;

    if (!large_image.empty()) {
        result.large_image = link(large_image, "Discord: large image key too long, was truncated: ");
    }
    if (!small_image.empty()) {
        result.small_image = link(small_image, "Discord: small image key too long, was truncated: ");
    }

    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (!buttons[i].label.empty()) {
            result.buttons[i].label = valid_string_ref(buttons[i].label, label_min, label_max, true);
        }
        if (!buttons[i].url.empty()) {
            result.buttons[i].url = link(buttons[i].url, "Discord: Button URL too long, was truncated: ");
        }
    }
    return result;
}

} // namespace presence
