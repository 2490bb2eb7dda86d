/*
 * Builds the definitions of the two players the program registers, each as a MetadataProperties of
 * parsed property paths plus the player's bundle identifier and notification name. A property a
 * player lacks is simply not set, so it stays std::monostate or an empty optional. The two players
 * differ in more than paths: Spotify offers an artwork address and a rewritten link, while Apple
 * Music offers artwork bytes, format and image and no link, and the two scale their durations
 * differently.
 */
#include "definitions/origins/applescript/metadata_properties.h"

namespace definitions::origins::applescript {

namespace {

PropertyPath path(std::string_view text) {
    return nadrel::applescript::parse_property_path(text);
}

// Spotify links ("spotify:track:abc123") become addresses of Spotify's web player.
constexpr const char* spotify_link_pattern = "^spotify:([a-z]+):([a-zA-Z0-9]+)$";
constexpr const char* spotify_link_replacement = "https://open.spotify.com/$1/$2";

} // namespace

ScriptablePlayer spotify_player() {
    MetadataProperties properties;
    properties.title = path("pTrk/pnam");
    properties.artist = path("pTrk/pArt");
    properties.album = path("pTrk/pAlb");
    properties.album_artist = path("pTrk/pAla");
    properties.artwork_url = path("pTrk/aUrl");
    // The rewrite only applies when the whole text is a lowercase kind and an identifier of
    // letters and digits separated by colons; any other text passes through unchanged.
    properties.link = RewrittenTextProperty{
        path("pTrk/spur"), StringRegexConverter(spotify_link_pattern, spotify_link_replacement)};
    // Duration is read as milliseconds but position as seconds; swapping these wrappers would
    // scale one of the two by a thousand.
    properties.duration = MillisecondsProperty{path("pTrk/pDur")};
    properties.position = SecondsProperty{path("pPos")};
    // Only two codes are mapped, so any other code the player returns becomes
    // PlaybackState::Unknown through the converter's default.
    properties.playback_state = std::make_pair(
        path("pPlS"),
        PlaybackStateConverter({{"kPSP", PlaybackState::Playing}, {"kPSp", PlaybackState::Paused}}));
    return {"com.spotify.client", "com.spotify.client.PlaybackStateChanged", std::move(properties)};
}

ScriptablePlayer apple_music_player() {
    MetadataProperties properties;
    properties.title = path("pTrk/pnam");
    properties.artist = path("pTrk/pArt");
    properties.album = path("pTrk/pAlb");
    properties.album_artist = path("pTrk/pAla");
    // Artwork is read from the first artwork element of the current track; artwork_url and link
    // stay std::monostate, so those accessors send no Apple event.
    properties.artwork_data = path("pTrk/cArt[0]/pRaw");
    properties.artwork_format = path("pTrk/cArt[0]/pFmt");
    properties.artwork_image = path("pTrk/cArt[0]/pPCT");
    // Unlike Spotify, this player's duration is wrapped as seconds.
    properties.duration = SecondsProperty{path("pTrk/pDur")};
    properties.position = SecondsProperty{path("pPos")};
    // Maps two more codes than the Spotify table, so fast-forwarding and rewinding count as
    // playing instead of falling to Unknown.
    properties.playback_state = std::make_pair(path("pPlS"), PlaybackStateConverter({
                                                                 {"kPSP", PlaybackState::Playing},
                                                                 {"kPSF", PlaybackState::FastForwarding},
                                                                 {"kPSR", PlaybackState::Rewinding},
                                                                 {"kPSp", PlaybackState::Paused},
                                                             }));
    return {"com.apple.Music", "com.apple.Music.playerInfo", std::move(properties)};
}

} // namespace definitions::origins::applescript
