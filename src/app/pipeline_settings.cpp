#include "app/application.h"
#include "definitions/consumers/discord_presence_options.h"
#include "definitions/hook_ids.h"

void Application::ui_update_pipeline_settings(const Settings& settings) {
    m_pipeline->configure_hook<definitions::consumers::DiscordPresenceOptions>(
        definitions::Consumers::DiscordPresence,
        [copy = settings](definitions::consumers::DiscordPresenceOptions& options) {
            options.settings = copy;
        });
}
