#pragma once

#include <chrono>
#include <string>

#include "config/settings_config_version.h"
#include "pipeline/hook.h"

namespace definitions::consumers {

// The options of the Discord presence consumer, derived from the settings by the application core.
struct DiscordPresenceOptions {
    // Discord application ids: decimal snowflakes.
    std::string default_application_id;
    std::string podcast_application_id;
    // How long after the consumer finds nothing to show the activity is cleared.
    std::chrono::milliseconds clear_delay{0};
    SettingsConfigVersion<1> settings;
};

// The consumer's options setter, used by the pipeline's configuration job under the consumer's own
// mutex: an id holding anything but the ASCII digits 0-9 becomes empty, a negative delay 0, then every
// field replaces the current one.
void set_discord_presence_options(pipeline::WithHookOptions<DiscordPresenceOptions>& target,
                                  DiscordPresenceOptions options);

// How the pipeline's configuration job stores these options; every job is applied, equal or not.
inline void store_hook_options(pipeline::WithHookOptions<DiscordPresenceOptions>& target,
                               DiscordPresenceOptions options) {
    set_discord_presence_options(target, std::move(options));
}

} // namespace definitions::consumers
