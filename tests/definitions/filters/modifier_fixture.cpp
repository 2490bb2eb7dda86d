/*
 * Builds the catalogue, media and pipeline elements for the filter and transformer tests, and
 * wires the modifiers into a pipeline. make_players registers four service players, each under a
 * single MacMediaRemote bundle identifier. make_element looks up a media item's selected player in
 * that catalogue, so an element for an uncatalogued bundle gets whatever the lookup returns for
 * it. insert_modifiers registers the filter and transformer id enums first, then inserts the
 * modifiers. The sharing filter comes last; it is made consumer-specific and enabled only for the
 * given consumer.
 */
#include "definitions/filters/modifier_fixture.h"

#include "definitions/filters/deezer_advertisements.h"
#include "definitions/filters/discord_sharing_policy.h"
#include "definitions/filters/spotify_advertisements.h"
#include "definitions/filters/tidal_bad_media.h"
#include "definitions/hook_ids.h"
#include "definitions/transformers/apple_music_anonymize_stations.h"
#include "definitions/transformers/apple_music_split_album_artist.h"
#include "definitions/transformers/spotify_identify_podcasts.h"
#include "support/pipeline/fakes.h"

namespace test::modifiers {

namespace {

// Every catalogue player is marked as a service and known by exactly one MacMediaRemote
// identifier.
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

// The media's source holds a single player made from the interface and bundle, and its length is
// the track's duration.
std::shared_ptr<Media> make_media(const std::string& bundle, const Track& track, MediaInterface interface) {
    const media::MediaSource source(media::MediaPlayer(interface, bundle));
    return std::make_shared<Media>(source, MediaMetadata(track.title, track.artist, track.album), true,
                                   track.duration);
}

std::shared_ptr<::pipeline::PipelineMedia> make_element(std::shared_ptr<Media> media,
                                                        const PlayerManager& players) {
    // The lookup goes by the selected player's identifier, and its result is handed as-is to the
    // element.
    auto info = players.is_well_known(media->source->selected_player().identifier);
    return std::make_shared<::pipeline::PipelineMedia>(std::make_shared<test::pipeline::FakeOrigin>(),
                                                       std::move(media), std::move(info));
}

void insert_modifiers(::pipeline::Pipeline& pipeline,
                      const std::shared_ptr<::pipeline::Consumer>& sharing_consumer,
                      std::shared_ptr<MediaSharingPolicy> policy) {
    using namespace definitions;
    pipeline.register_hook_ids<Filters>(::pipeline::HookType::Filter);
    pipeline.register_hook_ids<Transformers>(::pipeline::HookType::Transformer);
    pipeline.insert_modifier(std::make_shared<filters::TidalBadMedia>());
    pipeline.insert_modifier(std::make_shared<filters::SpotifyAdvertisements>());
    pipeline.insert_modifier(std::make_shared<filters::DeezerAdvertisements>());
    pipeline.insert_modifier(std::make_shared<transformers::SpotifyIdentifyPodcasts>());
    pipeline.insert_modifier(std::make_shared<transformers::AppleMusicAnonymizeStations>());
    pipeline.insert_modifier(std::make_shared<transformers::AppleMusicSplitAlbumArtist>());
    // Unlike the filters above it, the sharing filter is then made consumer-specific and switched
    // on for sharing_consumer alone.
    const auto sharing = std::make_shared<filters::DiscordSharingPolicy>(std::move(policy));
    pipeline.insert_modifier(sharing);
    pipeline.hook_category(sharing, ::pipeline::HookCategory::ConsumerSpecific);
    pipeline.consumer_hook_state(sharing, sharing_consumer, true);
}

} // namespace test::modifiers
