#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/media_player.h"

// A catalogue id ("spotify"). It is the entry's text wherever a string is expected; called, it gives
// the well-known player number of that id (0 for players without one), so that `info.id` is the
// catalogue id and `info.id()` the number that filters and consumers select players by.
class PlayerCatalogueId : public std::string {
public:
    using std::string::string;
    using std::string::operator=;

    PlayerCatalogueId() = default;
    PlayerCatalogueId(const std::string& id) : std::string(id) {}
    PlayerCatalogueId(std::string&& id) noexcept : std::string(std::move(id)) {}

    std::uint32_t operator()() const noexcept;
};

template <>
struct std::hash<PlayerCatalogueId> : std::hash<std::string> {};

// The well-known player number of a catalogue id (1 "tidal" ... 21 "pocket-casts"), 0 for any other.
std::uint32_t well_known_player_number(std::string_view catalogue_id) noexcept;

// One entry of the players catalogue.
struct PlayerInfo {
    PlayerCatalogueId id; // unique in the registry
    std::string name;
    bool pure = false;    // shared by default
    bool service = false; // a streaming service
    std::string discord_application_id;
    std::vector<media::MediaPlayerIdentifier> identifiers;
    std::optional<std::string> discord_large_image_url;
    std::optional<std::string> discord_small_image_url;
    std::optional<std::string> tray_menu_icon_url;
    std::optional<std::string> tray_menu_icon_md5;
    std::vector<std::string> represents; // catalogue ids of the players whose content this one plays
    // Filled once on the main thread through PlayerManager::modify_player; read it there only.
    std::optional<std::string> detected_name;
};
