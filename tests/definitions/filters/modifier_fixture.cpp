#include "definitions/filters/modifier_fixture.h"

#include "support/pipeline/fakes.h"

namespace test::modifiers {

namespace {

PlayerInfo player(const std::string& id, const std::string& name, const std::string& bundle) {
    PlayerInfo info;
    info.id = id;
    info.name = name;
    info.service = true;
    info.identifiers.emplace_back(MediaInterface::MacMediaRemote, bundle);
    return info;
}

} // namespace

std::shared_ptr<PlayerManager> make_players() {
    auto players = std::make_shared<PlayerManager>();
    players->add_player(player("tidal", "TIDAL", tidal_bundle));
    players->add_player(player("spotify", "Spotify", spotify_bundle));
    players->add_player(player("deezer", "Deezer", deezer_bundle));
    players->add_player(player("apple-music", "Apple Music", apple_music_bundle));
    return players;
}

std::shared_ptr<Media> make_media(const std::string& bundle, const Track& track, MediaInterface interface) {
    const media::MediaSource source(media::MediaPlayer(interface, bundle));
    return std::make_shared<Media>(source, MediaMetadata(track.title, track.artist, track.album), true,
                                   track.duration);
}

std::shared_ptr<::pipeline::PipelineMedia> make_element(std::shared_ptr<Media> media,
                                                        const PlayerManager& players) {
    auto info = players.is_well_known(media->source->selected_player().identifier);
    return std::make_shared<::pipeline::PipelineMedia>(std::make_shared<test::pipeline::FakeOrigin>(),
                                                       std::move(media), std::move(info));
}

} // namespace test::modifiers
