#include "app/application.h"
#include "definitions/amenders/image_proxy_amender_options.h"
#include "definitions/consumers/discord_presence_options.h"
#include "definitions/hook_ids.h"

void Application::ui_update_pipeline_settings(const Settings& settings) {
    auto& pipeline = *m_pipeline;
    pipeline.configure_hook<definitions::consumers::DiscordPresenceOptions>(
        definitions::Consumers::DiscordPresence,
        [copy = settings](definitions::consumers::DiscordPresenceOptions& options) {
            options.settings = copy;
        });

    // The cover proxy is assembled only when the program has its login.
    if (m_pipeline->find_hook(definitions::Amenders::ImageProxy) != nullptr) {
        m_pipeline->global_hook_state(definitions::Amenders::ImageProxy,
                                      settings.features.proxy_cover_images);
        m_pipeline->configure_hook<definitions::amenders::ImageProxyAmenderOptions>(
            definitions::Amenders::ImageProxy,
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
}
