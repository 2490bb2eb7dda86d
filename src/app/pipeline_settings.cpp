/*
 * Pushes a settings snapshot into the hooks of an assembled pipeline. The presence consumer gets
 * the whole settings copy, and filters and transformers are switched by the player settings.
 * Amenders are switched by the service settings and their credentials, and the music amenders get
 * the country and the amend options. It runs after assembly and again on each settings save, so
 * every step sets its state outright instead of depending on an earlier call.
 */
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/application.h"
#include "definitions/amenders/image_proxy_amender_options.h"
#include "definitions/amenders/music_api_amender.h"
#include "definitions/consumers/discord_presence_options.h"
#include "definitions/hook_ids.h"
#include "util/mac/system_helpers.h"

namespace {

using definitions::Amenders;

// The music-service amenders in the order their settings are applied.
constexpr Amenders music_amenders[] = {Amenders::Tidal, Amenders::Deezer, Amenders::Spotify, Amenders::ITunes,
                                       Amenders::AppleMusic};

} // namespace

void Application::ui_update_pipeline_settings(const Settings& settings) {
    auto& pipeline = *m_pipeline;
    pipeline.configure_hook<definitions::consumers::DiscordPresenceOptions>(
        definitions::Consumers::DiscordPresence,
        [copy = settings](definitions::consumers::DiscordPresenceOptions& options) {
            options.settings = copy;
        });

    // The cover proxy is assembled only when the program has its login.
    const bool with_proxy = pipeline.find_hook(Amenders::ImageProxy) != nullptr;
    if (with_proxy) {
        pipeline.configure_hook<definitions::amenders::ImageProxyAmenderOptions>(
            Amenders::ImageProxy,
            [always = settings.features.always_proxy_cover_images](
                definitions::amenders::ImageProxyAmenderOptions& options) { options.always_proxy = always; });
    }

    const auto& players = settings.player_settings;
    pipeline.global_hook_state(definitions::Filters::SpotifyAdvertisements,
                               players.spotify_filter_advertisements);
    pipeline.global_hook_state(definitions::Transformers::AppleMusicSplitAlbumArtist,
                               players.apple_music_split_album_artist);
    pipeline.global_hook_state(definitions::Filters::DeezerAdvertisements,
                               players.deezer_filter_advertisements);

    // A service without its credentials stays off whatever the settings say.
    const auto switch_amender = [&](Amenders id, bool on) {
        // An amender counts as available when its id is not in m_amenders_without_credentials. For
        // example, Deezer switched on in the settings but listed there ends up off.
        const bool available =
            std::find(m_amenders_without_credentials.begin(), m_amenders_without_credentials.end(), id) ==
            m_amenders_without_credentials.end();
        pipeline.global_hook_state(id, on && available);
    };
    const auto& services = settings.external_services;
    switch_amender(Amenders::Tidal, services.tidal);
    switch_amender(Amenders::Deezer, services.deezer);
    switch_amender(Amenders::Spotify, services.spotify);
    if (with_proxy) {
        pipeline.global_hook_state(Amenders::ImageProxy, settings.features.proxy_cover_images);
    }
    // Apple Music, once the user has chosen it, takes the place of iTunes for the same players.
    const bool apple_music = services.apple_music.value_or(false);
    switch_amender(Amenders::AppleMusic, apple_music);
    switch_amender(Amenders::ITunes, services.itunes && !apple_music);

    // Localised results: the clients use the country at their next search.
    const auto& music = settings.music_api_configuration;
    // The system country is looked up only when localised results are on; otherwise every client
    // gets nullopt.
    const std::optional<std::string> country =
        music.localize_results ? util::mac::iso_alpa2_country_code() : std::nullopt;
    for (const auto id : music_amenders) {
        const auto amender = pipeline.find_hook_as<definitions::amenders::MusicApiAmender>(id);
        // Throwing here stops the loop, so amenders earlier in the list already have the new
        // country while later ones keep the old one.
        if (!amender) {
            throw std::invalid_argument("no hook with that ID is registered");
        }
        amender->api()->set_country(country);
    }

    // The values are positional: additional artists, album covers, animated covers, then album
    // guessing. Each lambda below captures its own copy.
    const api::music::AmendOptions amend_options{music.get_additional_artists, music.get_album_covers,
                                                 music.get_animated_album_covers, music.guess_album};
    for (const auto id : music_amenders) {
        pipeline.configure_hook<definitions::amenders::MusicApiAmenderOptions>(
            id, [amend_options](definitions::amenders::MusicApiAmenderOptions& options) {
                options.amend_options = amend_options;
            });
    }
}
