#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/stats_config_version.h"

namespace online {

using DetectedPlayer = StatsConfigVersion<1>::DiscoveredPlayer;

struct PlayersSubmitLookup {
    // Whether the catalogue knows the player (it is then not listed).
    std::function<bool(const DetectedPlayer&)> known;
    // The player's stored sharing state; none when the settings hold none.
    std::function<std::optional<bool>(const DetectedPlayer&)> enabled;
};

// The address of a new issue on the code host that lists the detected players the catalogue does
// not know, with their sharing state, the program version and a signature of that list. Every
// query value is percent-encoded, so a player name with "&", "#" or any other character arrives in
// the issue as it is.
std::string players_submit_url(const std::string& new_issue_url, const std::vector<DetectedPlayer>& detected,
                               const PlayersSubmitLookup& lookup, const std::string& version = "2.3.2");

} // namespace online
