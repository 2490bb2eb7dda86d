#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "config/settings_config_version.h"
#include "media/media.h"
#include "media/player_info.h"
#include "media/player_manager.h"
#include "presence/presence_formatter.h"

namespace presence {

// The page that the "Get this status" button opens.
inline constexpr const char* download_page_url = "https://corvala.app/download";

// The program's own way of showing media on Discord: lines, status, times, images and buttons from
// the presence options and the per-player overrides. The texts are not cut to Discord's limits here
// (DiscordPresenceInfo::to_discord does that). Keeps no state: any thread, several at once.
class DiscordCorvalaFormatter final : public PresenceFormatter<Media, const SettingsConfigVersion<1>&> {
public:
    // Milliseconds since the epoch on the wall clock.
    using WallClock = std::function<std::int64_t()>;

    // `now` defaults to the system clock; tests pass a fixed one.
    explicit DiscordCorvalaFormatter(std::shared_ptr<PlayerManager> player_manager, WallClock now = {});

    DiscordPresenceInfo format(const Media& media, const SettingsConfigVersion<1>& settings) const override;

    // The player that a media item is shown as: the catalogue entry of its source, or the entry
    // that the settings' player mapping puts in its place when the entry represents other players.
    // Null when the catalogue does not know the source.
    static std::shared_ptr<const PlayerInfo> display_player(const PlayerManager& players,
                                                            const std::shared_ptr<const PlayerInfo>& player,
                                                            const SettingsConfigVersion<1>& settings);

private:
    std::shared_ptr<PlayerManager> m_player_manager;
    WallClock m_now;
};

} // namespace presence
