#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "media/player_info.h"

class PlayerManager;

// The catalogue compiled into the program; a plain file path works in its place.
inline constexpr const char* EMBEDDED_PLAYERS_CATALOGUE = ":players/players.min.json";
inline constexpr std::int64_t PLAYERS_CATALOGUE_VERSION = 3;

// One icon of a player in the catalogue.
struct PlayerIcon {
    std::string label; // "tray-menu", "discord-large-image", "discord-small-image" or "logo-128"
    std::string type;  // "ico" or "png"
    std::string url;
    std::optional<std::string> md5; // 32 lower-case hexadecimal digits
};

// A whole catalogue as read, icons already attached to their players.
struct PlayersCatalogue {
    std::vector<PlayerInfo> players;                                // in catalogue order
    std::unordered_map<std::string, std::vector<PlayerIcon>> icons; // by catalogue id
};

// Entry readers; they throw nlohmann's errors for a missing key or a wrong type, and
// util::exception for a catalogue id that is not lower-case letters, digits and "-" (files are
// named after ids).
void from_json(const nlohmann::json& json, PlayerInfo& player);
void from_json(const nlohmann::json& json, PlayerIcon& icon);

// Whether `id` may name a catalogue player.
bool is_valid_player_id(std::string_view id);

// Reads a catalogue document. Throws util::exception ("Missing version field", "Unexpected version:
// Got 2, expected 3", ...) or nlohmann's errors: a catalogue is read whole or not at all.
PlayersCatalogue read_players_catalogue(std::string_view text);

// Replaces the registry's players by the catalogue's, in catalogue order and in one step; a repeated
// id is logged and left out. Returns false, with the registry unchanged, when a player has an
// identifier of no known interface (logged).
bool register_players(PlayerManager& registry, const PlayersCatalogue& catalogue);

// The bytes of a catalogue file: a plain path or a Qt resource path such as
// EMBEDDED_PLAYERS_CATALOGUE. Throws util::exception when it cannot be read.
std::string read_players_catalogue_file(const std::string& path);
