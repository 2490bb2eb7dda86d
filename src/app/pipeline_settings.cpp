#include "app/application.h"
#include "definitions/consumers/discord_presence_options.h"
#include "definitions/hook_ids.h"

void Application::ui_update_pipeline_settings(const Settings& settings) {
    auto& pipeline = *m_pipeline;
    pipeline.configure_hook<definitions::consumers::DiscordPresenceOptions>(
        definitions::Consumers::DiscordPresence,
        [copy = settings](definitions::consumers::DiscordPresenceOptions& options) {
            options.settings = copy;
        });

    const auto& players = settings.player_settings;
    pipeline.global_hook_state(definitions::Filters::SpotifyAdvertisements,
                               players.spotify_filter_advertisements);
    pipeline.global_hook_state(definitions::Transformers::AppleMusicSplitAlbumArtist,
                               players.apple_music_split_album_artist);
    pipeline.global_hook_state(definitions::Filters::DeezerAdvertisements,
                               players.deezer_filter_advertisements);
}
