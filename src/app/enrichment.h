#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace definitions {
enum class Amenders : std::size_t;
}
namespace pipeline {
class Pipeline;
}
namespace util {
class CredentialStore;
}

namespace app {

// The origins (https, host and port, no path) of the music services and of the conversion service
// for animated covers: the production values unless the environment points them elsewhere
// (endpoints.h). Set at start-up; every assembly reads them. Main thread.
struct EnrichmentEndpoints {
    std::string tidal_api;
    std::string tidal_auth;
    std::string deezer;
    std::string spotify_api;
    std::string spotify_accounts;
    std::string itunes;
    std::string apple_music_api;
    std::string apple_music_web; // the web player, whose script carries the catalogue's token
    std::string video;
};

EnrichmentEndpoints& enrichment_endpoints();

// "Corvala/<version> (<bundle identifier>; Corvala)": how every music-service client introduces itself.
std::string music_user_agent();

// Registers the music-service amenders (TIDAL, Deezer, Spotify, iTunes, Apple Music, in that order),
// each over a cached client, and then the converter of animated covers, each with its initial
// options. A service whose credentials are missing is registered all the same, so that the
// consumer's choice of amenders and their follow-ups stays the same, but switched off: its id is
// returned, for the settings to leave it off, and each missing credential is named once in the log.
std::vector<definitions::Amenders> register_enrichment_amenders(pipeline::Pipeline& pipeline,
                                                                const util::CredentialStore& credentials);

} // namespace app
