#pragma once

#include <cstdint>
#include <string>

// A file on the live server's static asset path.
struct OnlineAsset {
    std::string name;

    // "<live server>/v3/static/<name>?0"
    std::string url() const;
};

namespace assets {

enum class PresenceImage : std::int32_t {
    Logo = 0,
    Playing = 1,
    Paused = 2,
    CompactDisc = 3,
    MusicNote = 4,
};

// The URL of a presence image on the live server; values outside the enumeration give the logo's URL.
std::string get_presence_image_url(PresenceImage image);

} // namespace assets
