#pragma once

#include <cstddef>

namespace definitions {

// The ids under which the application registers its hooks, one enumeration per hook type. Settings,
// consumers and the pipeline name hooks by these numbers: keep the values.

enum class Taps : std::size_t {};

enum class Filters : std::size_t {
    TidalBadMedia = 0,
    SpotifyAdvertisements = 1,
    DeezerAdvertisements = 2,
    DiscordSharingPolicy = 3,
};

enum class Transformers : std::size_t {
    SpotifyIdentifyPodcasts = 0,
    AppleMusicAnonymizeStations = 1,
    AppleMusicSplitAlbumArtist = 2,
};

enum class Amenders : std::size_t {
    Tidal = 0,
    Deezer = 1,
    ITunes = 2,
    AppleMusic = 3,
    Spotify = 4,
    ImageProxy = 5,
    VideoCoverConverter = 6,
};

enum class Consumers : std::size_t {
    DiscordPresence = 0,
};

} // namespace definitions
