#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "config/media_sharing_policy.h"
#include "media/media.h"
#include "media/media_interface.h"
#include "media/player_manager.h"
#include "pipeline/pipeline.h"
#include "pipeline/pipeline_media.h"

// Media, catalogue and pipeline set-up for the tests of the filters and transformers.
namespace test::modifiers {

inline constexpr const char* tidal_bundle = "com.tidal.desktop";
inline constexpr const char* spotify_bundle = "com.spotify.client";
inline constexpr const char* deezer_bundle = "com.deezer.deezer-desktop";
inline constexpr const char* apple_music_bundle = "com.apple.Music";
// Not in the catalogue.
inline constexpr const char* unknown_bundle = "org.example.player";

// A catalogue of TIDAL, Spotify, Deezer and Apple Music under their well-known catalogue ids.
std::shared_ptr<PlayerManager> make_players();

struct Track {
    Track(std::string title_, std::optional<std::string> artist_ = std::nullopt,
          std::optional<std::string> album_ = std::nullopt, std::int64_t duration_ = 180000)
        : title(std::move(title_)),
          artist(std::move(artist_)),
          album(std::move(album_)),
          duration(duration_) {}

    std::string title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    std::int64_t duration;
};

// A playing media item of the player with this bundle identifier.
std::shared_ptr<Media> make_media(const std::string& bundle, const Track& track,
                                  MediaInterface interface = MediaInterface::MacMediaRemote);

// The element that the pipeline builds for the media: with the catalogue entry of its player.
std::shared_ptr<::pipeline::PipelineMedia> make_element(std::shared_ptr<Media> media,
                                                        const PlayerManager& players);

// Registers the filters and transformers as the application assembles them: the global ones in
// their order, then the sharing filter for `sharing_consumer` alone with `policy`.
void insert_modifiers(::pipeline::Pipeline& pipeline,
                      const std::shared_ptr<::pipeline::Consumer>& sharing_consumer,
                      std::shared_ptr<MediaSharingPolicy> policy);

} // namespace test::modifiers
