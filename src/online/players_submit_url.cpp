/*
 * Builds a new-issue link whose prefilled body lists the detected players the lookup does not
 * know. Each listed player gets its interface name, platform id, display name and stored sharing
 * state. The body ends with the version line and a hex signature of that text. When no player is
 * listed, only a short prompt is prefilled.
 */
#include "online/players_submit_url.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "media/media_interface_json.h"
#include "online/analytics.h"
#include "util/logging.h"
#include "util/obfuscation.h"

namespace online {

std::string players_submit_url(const std::string& new_issue_url, const std::vector<DetectedPlayer>& detected,
                               const PlayersSubmitLookup& lookup, const std::string& version) {
    std::string details = "version: " + version;
    bool listed = false;
    for (const auto& player : detected) {
        // Logged only; the player is still listed, just without an interface prefix.
        if (player.interface == MediaInterface::None) {
            logging::warning() << "Player in stats has an invalid media interface: " << player.display_name << " ("
                               << player.platform_id << ")";
        }
        // An unset known function lists every player.
        if (lookup.known && lookup.known(player)) {
            continue;
        }
        details += "\n";
        if (player.interface != MediaInterface::None) {
            // Uses the interface's JSON conversion to get its name.
            details += nlohmann::json(player.interface).get<std::string>() + ": ";
        }
        const auto enabled = lookup.enabled ? lookup.enabled(player) : std::nullopt;
        // For example, "abc - Abc Player (unknown)" when no enabled lookup is set or the settings
        // hold no state.
        details += player.platform_id + " - " + player.display_name + " (" +
                   (!enabled ? "unknown" : *enabled ? "enabled" : "disabled") + ")";
        listed = true;
    }
    if (!listed) {
        // With nothing to list there is no title and no label, only the prompt.
        return new_issue_url + "?body=" +
               percent_encode("<!-- Make sure you've played music before reporting. Please describe your issue here: -->");
    }
    const std::string body = "Players I am using, that aren't supported yet:\n```\n" + details + "\n" +
                             fmt::format("signature: {:x}", obfuscation_sign_unsafe(details)) + "\n```\n" +
                             "<!-- Do not modify the above text! You may remove it though, if you do not want to "
                             "share this information publicly. -->\n"
                             "<!-- Please describe your issue below this line. -->\n"
                             "---\n";
    return new_issue_url + "?body=" + percent_encode(body) + "&title=" +
           percent_encode("My media player is not detected") + "&labels=players";
}

} // namespace online
