/*
 * Builds the enrichment amenders and registers them with a pipeline. Each music-service client is
 * wrapped in a memoizing layer that introduces itself with music_user_agent(), given to a
 * MusicApiAmender with fixed initial options, and added in a fixed order; the video cover
 * converter comes last. Addresses come from the function-local EnrichmentEndpoints, which start at
 * the production defaults and are read at registration. Services without credentials are still
 * built, with an empty login, and are then switched off through the pipeline's global hook state.
 */
#include "app/enrichment.h"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "api/music/apple_music_amp_api.h"
#include "api/music/deezer_api.h"
#include "api/music/itunes_api.h"
#include "api/music/memoized_api.h"
#include "api/music/spotify_api.h"
#include "api/music/tidal_api.h"
#include "api/video/memoized_video_converter.h"
#include "app/application.h"
#include "definitions/amenders/music_api_amender.h"
#include "definitions/amenders/video_cover_converter.h"
#include "definitions/hook_ids.h"
#include "pipeline/pipeline.h"
#include "util/credential_store.h"

namespace app {

namespace {

using definitions::Amenders;

// The part of the user agent that sits between the version and the closing product name.
constexpr const char* bundle_identifier = "app.corvala.desktop";
// How long the memoized video converter keeps its results: 30000 ms, that is 30 seconds.
constexpr std::chrono::milliseconds video_cache_lifetime{30000};

// The login of a service, when both of its halves are set; each missing half is named in the log.
std::optional<std::pair<std::string, std::string>> login(const util::CredentialStore& credentials,
                                                         std::string_view id_name,
                                                         std::string_view secret_name,
                                                         std::string_view feature) {
    // Both halves are requested before either is tested, so a login missing both names each of
    // them in the log, not just the first.
    auto id = credentials.require(id_name, feature);
    auto secret = credentials.require(secret_name, feature);
    if (!id || !secret) {
        return std::nullopt;
    }
    return std::pair{std::move(*id), std::move(*secret)};
}

// The amender is shared: the pipeline keeps one reference, and the options are set through the
// other after it has been added.
void add_music_amender(pipeline::Pipeline& pipeline, Amenders id,
                       std::unique_ptr<api::music::AbstractHttpJsonApi> client) {
    auto amender = std::make_shared<definitions::amenders::MusicApiAmender>(
        id, api::music::make_memoized_music_api(std::move(client), {}, music_user_agent()));
    pipeline.add_amender(amender);
    definitions::amenders::MusicApiAmenderOptions options;
    options.preferred_album_cover_size = 100;
    options.preferred_animated_cover_size = 80;
    options.amend_options = api::music::AmendOptions{true, true, true, true};
    amender->set_options(std::move(options));
}

} // namespace

EnrichmentEndpoints& enrichment_endpoints() {
    // Built on the first call from the default addresses; every call returns this same object, so
    // a value written into it before registration is what the clients are built with.
    static EnrichmentEndpoints endpoints{
        api::music::default_tidal_api_base_url,        api::music::default_tidal_auth_base_url,
        api::music::default_deezer_api_base_url,       api::music::default_spotify_api_base_url,
        api::music::default_spotify_accounts_base_url, api::music::default_itunes_api_base_url,
        api::music::default_apple_music_api_base_url,  api::music::default_apple_music_web_player_url,
        api::video::default_video_api_base_url,
    };
    return endpoints;
}

std::string music_user_agent() {
    // For example, a version text of 1.4.0 gives "Corvala/1.4.0 (app.corvala.desktop; Corvala)".
    return std::string("Corvala/") + Application::version_text + " (" + bundle_identifier + "; Corvala)";
}

std::vector<Amenders> register_enrichment_amenders(pipeline::Pipeline& pipeline,
                                                   const util::CredentialStore& credentials) {
    const auto& endpoints = enrichment_endpoints();
    std::vector<Amenders> switched_off;
    // The services that need a login are built without one when it is missing: they never send a
    // request while switched off.
    const auto without_login = std::pair<std::string, std::string>{};

    const auto tidal =
        login(credentials, util::API_TIDAL_CLIENT_ID, util::API_TIDAL_CLIENT_SECRET, "the TIDAL lookup");
    if (!tidal) {
        switched_off.push_back(Amenders::Tidal);
    }
    // value_or yields a copy of the empty pair when the login is missing; binding it to a const
    // reference keeps that temporary alive for the two names.
    const auto& [tidal_id, tidal_secret] = tidal.value_or(without_login);
    add_music_amender(pipeline, Amenders::Tidal,
                      std::make_unique<api::music::TidalApi>(tidal_id, tidal_secret, endpoints.tidal_api,
                                                             endpoints.tidal_auth));

    // This client, like the iTunes and Apple Music ones below, takes no login, so these three
    // never join the switched-off list.
    add_music_amender(pipeline, Amenders::Deezer, std::make_unique<api::music::DeezerApi>(endpoints.deezer));

    const auto spotify = login(credentials, util::API_SPOTIFY_CLIENT_ID, util::API_SPOTIFY_CLIENT_SECRET,
                               "the Spotify lookup");
    if (!spotify) {
        switched_off.push_back(Amenders::Spotify);
    }
    const auto& [spotify_id, spotify_secret] = spotify.value_or(without_login);
    add_music_amender(pipeline, Amenders::Spotify,
                      std::make_unique<api::music::SpotifyApi>(
                          spotify_id, spotify_secret, endpoints.spotify_api, endpoints.spotify_accounts));

    add_music_amender(pipeline, Amenders::ITunes, std::make_unique<api::music::ITunesApi>(endpoints.itunes));
    add_music_amender(
        pipeline, Amenders::AppleMusic,
        std::make_unique<api::music::AppleMusicAmpApi>(endpoints.apple_music_api, endpoints.apple_music_web));

    const auto video =
        login(credentials, util::API_VIDEO_USER, util::API_VIDEO_PASS, "the conversion of animated covers");
    if (!video) {
        switched_off.push_back(Amenders::VideoCoverConverter);
    }
    const auto& [video_user, video_password] = video.value_or(without_login);
    // The converter is not a MusicApiAmender: it is added directly, over its own memoized client,
    // and produces GIF covers.
    pipeline.add_amender(std::make_shared<definitions::amenders::VideoCoverConverter>(
        Amenders::VideoCoverConverter,
        std::make_unique<api::video::MemoizedVideoConverter>(video_user, video_password, video_cache_lifetime,
                                                             endpoints.video),
        MediaCoverFormat::Gif));

    // Runs after every registration, so each id being switched off is already held by the
    // pipeline.
    for (const auto id : switched_off) {
        pipeline.global_hook_state(id, false);
    }
    // The ids come back in registration order, at most three: TIDAL, Spotify and the video
    // converter.
    return switched_off;
}

} // namespace app
