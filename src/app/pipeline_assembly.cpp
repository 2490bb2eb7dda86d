#include <chrono>

#include "app/application.h"
#include "definitions/common/media_comparator_factory.h"
#include "definitions/consumers/discord_presence.h"
#include "definitions/hook_ids.h"
#include "definitions/origins/applescript_media_origin.h"
#include "definitions/origins/media_remote.h"
#include "definitions/origins/mediaremote/media_remote_adapter_origin.h"
#include "definitions/origins/system_media_origin.h"
#include "util/logging.h"

namespace {

using definitions::consumers::DiscordPresence;
using definitions::consumers::DiscordPresenceOptions;

constexpr std::chrono::milliseconds presence_clear_delay{2500};

// Polls Spotify and Apple Music through Apple events.
definitions::origins::AppleScriptMediaOriginOptions automation_options() {
    definitions::origins::AppleScriptMediaOriginOptions options;
    options.poll_only_interval = 2000;
    options.poll_extra_interval = 5000;
    options.check_consistency = true;
    return options;
}

} // namespace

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
    Settings settings;
    {
        std::lock_guard lock(m_settings->mutex());
        settings = m_settings->value();
    }
    const std::string application_id = discord_application_id(settings);
    const auto custom_id = settings.custom_discord_application_id();

    auto previous = std::move(m_pipeline);
    m_pipeline = std::make_unique<pipeline::Pipeline>(m_players, pipeline::PipelineOptions{});
    previous.reset();
    auto& pipeline = *m_pipeline;
    pipeline.register_hook_ids<definitions::Taps>(pipeline::HookType::Tap);
    pipeline.register_hook_ids<definitions::Filters>(pipeline::HookType::Filter);
    pipeline.register_hook_ids<definitions::Transformers>(pipeline::HookType::Transformer);
    pipeline.register_hook_ids<definitions::Amenders>(pipeline::HookType::Amender);
    pipeline.register_hook_ids<definitions::Consumers>(pipeline::HookType::Consumer);

    const auto discord = std::make_shared<DiscordPresence>(application_id, m_players);
    pipeline.add_consumer(discord);
    DiscordPresenceOptions options;
    options.default_application_id = application_id;
    options.podcast_application_id =
        custom_id.value_or(std::string(definitions::consumers::PODCAST_DISCORD_APPLICATION_ID));
    options.clear_delay = presence_clear_delay;
    definitions::consumers::set_discord_presence_options(*discord, std::move(options));
    discord->on_media_active = [this](const std::shared_ptr<const Media>& media) { on_media_active(media); };
    discord->on_media_cleared = [this] { on_media_cleared(); };
    discord->on_connected = [this] { on_connected(); };
    discord->on_disconnected = [this] { on_disconnected(); };

    ui_update_pipeline_settings(settings);

    pipeline.set_media_comparator_factory(std::make_shared<definitions::common::MediaComparatorFactory>());
    pipeline.set_media_view_callback([this](const pipeline::MediaView& view) { on_media_detected(view); });
    pipeline.set_source_view_callback([this](const pipeline::SourceView& view) { on_source_detected(view); });

    using MediaDetection = Settings::MediaDetection;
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
        m_automation_origin = std::move(origin);
        break;
    }
    default:
        break;
    }
}

void Application::enable_discord_presence() {
    m_pipeline->global_hook_state(definitions::Consumers::DiscordPresence, true);
}

void Application::disable_discord_presence() {
    m_pipeline->global_hook_state(definitions::Consumers::DiscordPresence, false);
}
