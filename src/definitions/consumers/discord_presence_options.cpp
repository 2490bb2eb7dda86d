#include "definitions/consumers/discord_presence_options.h"

#include <algorithm>

namespace definitions::consumers {

namespace {

void keep_digits_only(std::string& id) {
    // Bytes of 0x80 and above are no digits either: the comparison is on unsigned values.
    if (!std::all_of(id.begin(), id.end(), [](unsigned char c) { return c >= '0' && c <= '9'; })) {
        id.clear();
    }
}

} // namespace

void set_discord_presence_options(pipeline::WithHookOptions<DiscordPresenceOptions>& target,
                                  DiscordPresenceOptions options) {
    keep_digits_only(options.default_application_id);
    keep_digits_only(options.podcast_application_id);
    if (options.clear_delay.count() < 0) {
        options.clear_delay = std::chrono::milliseconds{0};
    }
    target.set_options(std::move(options));
}

} // namespace definitions::consumers
