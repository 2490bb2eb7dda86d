/*
 * Converts the stored activity into the IPC client's record. Every text goes through
 * valid_string_ref, which keeps adjusted copies in m_owned so that the returned pointers stay
 * alive.
 */
#include "presence/discord_presence_info.h"

#include "presence/activity_text.h"
#include "util/logging.h"

namespace presence {

const char* DiscordPresenceInfo::valid_string_ref(const std::string& text, std::size_t minimum,
                                                  std::size_t maximum, bool ellipsis, bool* was_cut) {
    if (was_cut != nullptr) {
        *was_cut = false;
    }
    auto fitted = fit_activity_text(text, minimum, maximum, ellipsis);
    // No adjustment is needed, so the record's own string is handed out; the pointer stays valid
    // while that member is unchanged.
    if (!fitted) {
        return text.c_str();
    }
    // A text that counts as absent becomes a literal empty string and is never reported as cut.
    if (fitted->text.empty()) {
        return "";
    }
    if (was_cut != nullptr) {
        *was_cut = fitted->cut;
    }
    m_owned.push_back(std::move(fitted->text));
    return m_owned.back().c_str();
}

DiscordRichPresence DiscordPresenceInfo::to_discord() {
    // Drops the copies made by the previous call, so the pointers that call returned become
    // invalid here.
    m_owned.clear();
    DiscordRichPresence result;

    result.state = valid_string_ref(state, text_min, text_max, true);
    result.details = valid_string_ref(details, text_min, text_max, true);
    result.large_text = valid_string_ref(large_text, text_min, text_max, true);
    result.small_text = valid_string_ref(small_text, text_min, text_max, true);

    // Links and image keys take no minimum and no ellipsis, and when one is cut the warning logs
    // its full original value. Example: a 300-unit URL is cut to 256 and logged.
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

    // Empty image keys and empty button parts are skipped and never go through the fitter.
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
