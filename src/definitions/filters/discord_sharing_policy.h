#pragma once

#include <cstddef>
#include <memory>

#include "config/media_sharing_policy.h"
#include "definitions/hook_ids.h"
#include "media/media_player.h"
#include "pipeline/hook.h"

namespace definitions::filters {

// Whether `policy` lets media of `player` be shared.
bool sharing_policy_allows_player(MediaSharingPolicy& policy, const media::MediaPlayer& player);

// Keeps media only when the sharing policy allows one of the players of its source, asked in the
// source's order. Registered for the Discord presence consumer alone, so that what the user does not
// share never reaches Discord while other consumers still see it.
//
// The policy is asked on the pipeline's loop thread; it guards its own data, and the main thread must
// not wait for the pipeline while it holds what the policy locks.
class DiscordSharingPolicy final : public pipeline::Filter {
public:
    // A null policy lets everything pass.
    explicit DiscordSharingPolicy(std::shared_ptr<MediaSharingPolicy> policy);

    std::size_t id() const override { return static_cast<std::size_t>(Filters::DiscordSharingPolicy); }

    bool operator()(pipeline::PipelineElement& element) override;

private:
    std::shared_ptr<MediaSharingPolicy> m_policy;
};

} // namespace definitions::filters
