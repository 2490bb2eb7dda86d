/*
 * Keeps an element only when no policy is set or one player of its media's source is allowed;
 * media without a source is dropped.
 */
#include "definitions/filters/discord_sharing_policy.h"

#include <utility>

namespace definitions::filters {

bool sharing_policy_allows_player(MediaSharingPolicy& policy, const media::MediaPlayer& player) {
    return policy.can_share_player(player.identifier);
}

DiscordSharingPolicy::DiscordSharingPolicy(std::shared_ptr<MediaSharingPolicy> policy)
    : m_policy(std::move(policy)) {}

bool DiscordSharingPolicy::operator()(pipeline::PipelineElement& element) {
    if (!m_policy) {
        return true;
    }
    const auto media = std::as_const(element).media();
    if (!media->source) {
        // With no source there is no player to ask, so the item never reaches the consumer.
        return false;
    }
    for (const auto& player : media->source->players) {
        // The first allowing player ends the search; later players are not asked.
        if (sharing_policy_allows_player(*m_policy, player)) {
            return true;
        }
    }
    return false;
}

} // namespace definitions::filters
