#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/scripting_simulation.h"

// Simulated Spotify and Apple Music for tests of the automation path: installed with their bundle
// identifiers and executable names, their current track written at the property paths these players
// answer (times and playback states in each player's own units and codes).
namespace test::players {

inline constexpr const char* spotify = "com.spotify.client";
inline constexpr const char* apple_music = "com.apple.Music";

struct Track {
    std::string title{};
    std::optional<std::string> artist{};
    std::optional<std::string> album{};
    std::optional<std::string> album_artist{};
    double duration_seconds = 0;
    double position_seconds = 0;
    // "kPSP" playing, "kPSp" paused, "kPSS" stopped, "kPSF" fast-forwarding, "kPSR" rewinding.
    std::string state = "kPSP";
    // Spotify only: the track's URI ("spotify:track:...") and its artwork URL.
    std::optional<std::string> spotify_url{};
    std::optional<std::string> artwork_url{};
    // Apple Music only: the first artwork's raw data with its format code ("PNG ", "JPEG"), and its
    // picture.
    std::optional<platform::Bytes> artwork_data{};
    std::optional<std::string> artwork_format{};
    std::optional<QImage> artwork_picture{};
};

inline std::shared_ptr<platform::scripting::simulation::SimulatedApplication> install_spotify() {
    return platform::scripting::simulation::install(spotify, "Spotify");
}

inline std::shared_ptr<platform::scripting::simulation::SimulatedApplication> install_apple_music() {
    return platform::scripting::simulation::install(apple_music, "Music");
}

namespace detail {

inline void set_common(platform::scripting::simulation::SimulatedApplication& app, const Track& track) {
    using platform::scripting::Object;
    app.clear();
    app.set("pTrk/pnam", Object::text(track.title));
    if (track.artist) {
        app.set("pTrk/pArt", Object::text(*track.artist));
    }
    if (track.album) {
        app.set("pTrk/pAlb", Object::text(*track.album));
    }
    if (track.album_artist) {
        app.set("pTrk/pAla", Object::text(*track.album_artist));
    }
    app.set("pPos", Object::real(track.position_seconds));
    app.set("pPlS", Object::enum_code(platform::scripting::four_char_code(track.state)));
}

} // namespace detail

// Spotify answers the duration in milliseconds (an integer) and the position in seconds.
inline void set_spotify_track(platform::scripting::simulation::SimulatedApplication& app,
                              const Track& track) {
    using platform::scripting::Object;
    detail::set_common(app, track);
    app.set("pTrk/pDur", Object::integer(static_cast<std::int64_t>(track.duration_seconds * 1000)));
    if (track.spotify_url) {
        app.set("pTrk/spur", Object::text(*track.spotify_url));
    }
    if (track.artwork_url) {
        app.set("pTrk/aUrl", Object::text(*track.artwork_url));
    }
}

// Apple Music answers both times in seconds, and its artwork as the elements of the track's artworks.
inline void set_apple_music_track(platform::scripting::simulation::SimulatedApplication& app,
                                  const Track& track) {
    using platform::scripting::Object;
    detail::set_common(app, track);
    app.set("pTrk/pDur", Object::real(track.duration_seconds));
    if (track.artwork_data) {
        app.set("pTrk/cArt[0]/pRaw", Object::data(*track.artwork_data));
    }
    if (track.artwork_format) {
        app.set("pTrk/cArt[0]/pFmt",
                Object::type_code(platform::scripting::four_char_code(*track.artwork_format)));
    }
    if (track.artwork_picture) {
        app.set("pTrk/cArt[0]/pPCT", Object::image(*track.artwork_picture));
    }
}

} // namespace test::players
