/*
 * Maps player catalogue ids to fixed numbers, giving 0 for any id not in the table.
 */
#include "media/player_info.h"

#include <unordered_map>

std::uint32_t well_known_player_number(std::string_view catalogue_id) noexcept {
    // Built once on the first call; the keys view string literals, so lookups allocate nothing.
    static const std::unordered_map<std::string_view, std::uint32_t> numbers{
        {"tidal", 1},          {"qobuz", 2},        {"spotify", 3},
        {"foobar2000", 4},     {"amazon-music", 5}, {"musicbee", 6},
        {"deezer", 7},         {"apple-music", 8},  {"windows-media-player", 9},
        {"youtube-music", 10}, {"next-player", 11}, {"wacup", 12},
        {"winamp", 13},        {"nora", 14},        {"aimp", 15},
        {"soundcloud", 16},    {"dopamine", 17},    {"mediamonkey", 18},
        {"vlc", 19},           {"harmonoid", 20},   {"pocket-casts", 21},
    };
    const auto it = numbers.find(catalogue_id);
    return it == numbers.end() ? 0 : it->second;
}

std::uint32_t PlayerCatalogueId::operator()() const noexcept {
    // Looks this id up in the same table.
    return well_known_player_number(*this);
}
