/*
 * Assembles the media pipeline from one snapshot of the settings. It builds a presence consumer
 * wired to the application's event handlers, then the filters and transformers, then the
 * cover-proxy amender if the proxy login is present, then the enrichment amenders.
 * initialize_pipeline replaces any earlier pipeline, applies the settings through
 * ui_update_pipeline_settings once every hook exists, and only then installs the comparator, the
 * view callbacks and one media origin chosen by the detection setting. enable_discord_presence and
 * disable_discord_presence later switch that consumer globally.
 */
#include <chrono>

#include "api/proxy_log.h"
#include "api/quorl_media_amender.h"
#include "app/application.h"
#include "app/enrichment.h"
#include "definitions/amenders/image_proxy_amender.h"
#include "definitions/common/media_comparator_factory.h"
#include "definitions/consumers/discord_presence.h"
#include "definitions/filters/deezer_advertisements.h"
#include "definitions/filters/discord_sharing_policy.h"
#include "definitions/filters/spotify_advertisements.h"
#include "definitions/filters/tidal_bad_media.h"
#include "definitions/hook_ids.h"
#include "definitions/origins/applescript_media_origin.h"
#include "definitions/origins/media_remote.h"
#include "definitions/origins/mediaremote/media_remote_adapter_origin.h"
#include "definitions/origins/system_media_origin.h"
#include "definitions/transformers/apple_music_anonymize_stations.h"
#include "definitions/transformers/apple_music_split_album_artist.h"
#include "definitions/transformers/spotify_identify_podcasts.h"
#include "media/service_endpoints.h"
#include "quorl/client.h"
#include "util/credential_store.h"
#include "util/logging.h"

namespace {

using definitions::consumers::DiscordPresence;
using definitions::consumers::DiscordPresenceOptions;

// Becomes the presence consumer's clear_delay. The image-proxy options further down also use 2500
// ms, but that value is written out separately, so changing one does not change the other.
constexpr std::chrono::milliseconds presence_clear_delay{2500};

// The content-proxy client that publishes the players' own covers, when the program has its
// login; null (and said once in the log) when it has not.
std::shared_ptr<quorl::Client> make_proxy_client(const util::CredentialStore& credentials) {
    // Both values are looked up before either is tested. If either is absent, no client is built
    // and the cover amender is left out of the pipeline.
    const auto user = credentials.require(util::PROXY_WEBSOCKET_CLIENT_USER, "the cover proxy");
    const auto password = credentials.require(util::PROXY_WEBSOCKET_CLIENT_PASS, "the cover proxy");
    if (!user || !password) {
        return nullptr;
    }
    quorl::ClientOptions options;
    // The basic authorization text is the user and the password joined by a colon; for example,
    // user "a" and password "b" give "a:b".
    options.basic_authorization = *user + ":" + *password;
    options.ca_certificate_path = media::content_proxy_certificate_authority();
    // The timings are a 10 s connect timeout, a ping every 20 s, a reconnect delay of 5 s with a
    // maximum of 60 s, and a disconnect after 60 s idle.
    options.connect_timeout = std::chrono::milliseconds(10000);
    options.ping_interval = std::chrono::milliseconds(20000);
    options.reconnect_delay = std::chrono::milliseconds(5000);
    options.max_reconnect_delay = std::chrono::milliseconds(60000);
    options.min_cache_duration = std::chrono::seconds(20);
    options.no_content_request_limit = std::pair{std::uint64_t{8}, std::chrono::milliseconds(10000)};
    options.disconnect_after_idle = std::chrono::milliseconds(60000);
    options.idle_without_content = true;
    auto client = std::make_shared<quorl::Client>(media::content_proxy_address(), std::move(options));
    // Reached only when a client has been built, so the proxy log is set up only when the proxy is
    // actually in use.
    api::use_proxy_log();
    return client;
}

// Polls Spotify and Apple Music through Apple events.
definitions::origins::AppleScriptMediaOriginOptions automation_options() {
    definitions::origins::AppleScriptMediaOriginOptions options;
    options.poll_only_interval = 2000;
    options.poll_extra_interval = 5000;
    options.check_consistency = true;
    return options;
}

// A modifier that runs only in one consumer's stage, on that consumer's copies.
void insert_consumer_specific_modifier(pipeline::Pipeline& pipeline,
                                       const std::shared_ptr<pipeline::Consumer>& consumer,
                                       const std::shared_ptr<pipeline::Hook>& modifier) {
    // The modifier is inserted first; the category and the per-consumer switch that follow address
    // it by the same pointer. Only the given consumer has it switched on.
    pipeline.insert_modifier(modifier);
    pipeline.hook_category(modifier, pipeline::HookCategory::ConsumerSpecific);
    pipeline.consumer_hook_state(modifier, consumer, true);
}

} // namespace

// Returns the custom id only when default_discord_application_id holds true and
// custom_discord_application_id yields a value. An unset or false flag returns the built-in id
// silently; a true flag with no custom id returns it with a warning.
std::string Application::discord_application_id(const Settings& settings) {
    if (settings.default_discord_application_id && *settings.default_discord_application_id) {
        if (const auto custom = settings.custom_discord_application_id()) {
            return *custom;
        }
        logging::warning() << "Discord: The Discord application id in the settings is not a decimal number; "
                              "using the built-in one";
    }
    return std::string(DEFAULT_DISCORD_APPLICATION_ID);
}

void Application::initialize_pipeline() {
    // The settings are copied under the manager's lock, so the whole assembly works on one
    // consistent snapshot without holding the lock.
    Settings settings;
    {
        std::lock_guard lock(m_settings->mutex());
        settings = m_settings->value();
    }
    const std::string application_id = discord_application_id(settings);
    // This value is read again without the flag check. A custom id that yields a value therefore
    // becomes the podcast id even when the default application id is the built-in one.
    const auto custom_id = settings.custom_discord_application_id();
    // The service logins of this assembly; a missing one is named once.
    const util::CredentialStore credentials(Application::get_data_dir());
    // Before the pipeline; owned through the cover amender and its proxy handler from here on.
    auto proxy_client = make_proxy_client(credentials);

    // The old pipeline is moved aside and stays alive until the new one is constructed, then it is
    // destroyed; for that short time both exist.
    auto previous = std::move(m_pipeline);
    m_pipeline = std::make_unique<pipeline::Pipeline>(m_players, pipeline::PipelineOptions{});
    previous.reset();
    auto& pipeline = *m_pipeline;
    // Each group of hook ids is registered under its hook type before any hook of that group is
    // added or looked up by id.
    pipeline.register_hook_ids<definitions::Taps>(pipeline::HookType::Tap);
    pipeline.register_hook_ids<definitions::Filters>(pipeline::HookType::Filter);
    pipeline.register_hook_ids<definitions::Transformers>(pipeline::HookType::Transformer);
    pipeline.register_hook_ids<definitions::Amenders>(pipeline::HookType::Amender);
    pipeline.register_hook_ids<definitions::Consumers>(pipeline::HookType::Consumer);

    // The consumer is added before its options are set and before the sharing-policy modifier,
    // which is switched on only for this consumer.
    const auto discord = std::make_shared<DiscordPresence>(application_id, m_players);
    pipeline.add_consumer(discord);
    DiscordPresenceOptions options;
    options.default_application_id = application_id;
    options.podcast_application_id =
        custom_id.value_or(std::string(definitions::consumers::PODCAST_DISCORD_APPLICATION_ID));
    options.clear_delay = presence_clear_delay;
    definitions::consumers::set_discord_presence_options(*discord, std::move(options));
    // The pipeline calls these callbacks; each handler they reach posts its UI work to the event
    // loop.
    discord->on_media_active = [this](const std::shared_ptr<const Media>& media) { on_media_active(media); };
    discord->on_media_cleared = [this] { on_media_cleared(); };
    discord->on_connected = [this] { on_connected(); };
    discord->on_disconnected = [this] { on_disconnected(); };

    // Of these modifiers, ui_update_pipeline_settings later switches only the two advertisement
    // filters and the album-artist split from the player settings. The others keep whatever state
    // the pipeline gives them.
    pipeline.insert_modifier(std::make_shared<definitions::filters::TidalBadMedia>());
    pipeline.insert_modifier(std::make_shared<definitions::filters::SpotifyAdvertisements>());
    pipeline.insert_modifier(std::make_shared<definitions::filters::DeezerAdvertisements>());
    pipeline.insert_modifier(std::make_shared<definitions::transformers::SpotifyIdentifyPodcasts>());
    pipeline.insert_modifier(std::make_shared<definitions::transformers::AppleMusicAnonymizeStations>());
    pipeline.insert_modifier(std::make_shared<definitions::transformers::AppleMusicSplitAlbumArtist>());
    insert_consumer_specific_modifier(
        pipeline, discord, std::make_shared<definitions::filters::DiscordSharingPolicy>(m_sharing_policy));

    // The ImageProxy amender exists only when there is a proxy client. ui_update_pipeline_settings
    // looks that hook up by id before it configures or switches it.
    if (proxy_client) {
        auto cover_amender =
            std::make_unique<api::QuorlMediaAmender>(std::move(proxy_client), api::program_cover_options());
        const auto image_proxy = std::make_shared<definitions::amenders::ImageProxyAmender>(
            definitions::Amenders::ImageProxy, std::move(cover_amender));
        image_proxy->set_options({std::chrono::milliseconds(2500), false});
        pipeline.add_amender(image_proxy);
        // Without a proxy login, the consumer gets no proxy handler at all.
        discord->proxy_handler(image_proxy->proxy_handler());
    }

    // The list of amenders lacking credentials must be filled before the settings are applied:
    // ui_update_pipeline_settings keeps those amenders off whatever the settings say.
    m_amenders_without_credentials = app::register_enrichment_amenders(pipeline, credentials);

    // This runs after every hook is registered, because it throws if a music amender id has no
    // hook. It also runs before any media origin is added.
    ui_update_pipeline_settings(settings);

    pipeline.set_media_comparator_factory(std::make_shared<definitions::common::MediaComparatorFactory>());
    pipeline.set_media_view_callback([this](const pipeline::MediaView& view) { on_media_detected(view); });
    pipeline.set_source_view_callback([this](const pipeline::SourceView& view) { on_source_detected(view); });

    using MediaDetection = Settings::MediaDetection;
    // SystemInterfaces prefers the framework-based origin and otherwise falls back to the adapter.
    // A failed adapter is only logged, which leaves the pipeline with no origin.
    // AppleScriptAutomation registers two players, and any other value adds no origin.
    switch (settings.advanced.media_detection) {
    case MediaDetection::SystemInterfaces:
        if (apple::mediaremote_framework_available()) {
            logging::info() << "Using the MediaRemote framework for media detection";
            pipeline.add_media_origin(std::make_shared<media::SystemMediaOrigin>());
            break;
        }
        logging::info() << "Using the MediaRemote adapter for media detection";
        try {
            pipeline.add_media_origin(
                std::make_shared<definitions::origins::mediaremote::MediaRemoteAdapterOrigin>());
        } catch (const std::exception& e) {
            logging::error() << "Failed to create MediaRemote adapter origin: " << e.what();
        }
        break;
    case MediaDetection::AppleScriptAutomation: {
        logging::info() << "Using AppleScript for media detection";
        auto origin = std::make_shared<definitions::origins::AppleScriptMediaOrigin>(automation_options());
        for (auto player : {definitions::origins::applescript::spotify_player(),
                            definitions::origins::applescript::apple_music_player()}) {
            origin->register_source(player.bundle_id, std::move(player.properties), player.notification_name);
        }
        pipeline.add_media_origin(origin);
        // The pipeline and m_automation_origin share the origin from here on.
        m_automation_origin = std::move(origin);
        break;
    }
    default:
        break;
    }
}

void Application::enable_discord_presence() {
    // Only the presence consumer's global state changes; the other hooks keep their state.
    m_pipeline->global_hook_state(definitions::Consumers::DiscordPresence, true);
}

void Application::disable_discord_presence() {
    m_pipeline->global_hook_state(definitions::Consumers::DiscordPresence, false);
}
