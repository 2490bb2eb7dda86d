#pragma once

#include <cstdint>

// The detection interface through which a player was seen. The values are stored in the settings,
// statistics and players-catalogue documents by their JSON names (media/media_interface_json.h).
enum class MediaInterface : std::int32_t {
    None = 0,
    LinMpris = 1,
    WinWinRT = 2,
    MacMediaRemote = 3,
    WebDomain = 4,
};

// The interface of the platform this program runs on.
inline constexpr MediaInterface CURRENT_MEDIA_INTERFACE = MediaInterface::MacMediaRemote;
