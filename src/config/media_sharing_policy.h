#pragma once

#include <memory>

#include "config/configuration_manager.h"
#include "config/settings_config_version.h"
#include "media/media_player.h"

class PlayerManager;
struct PlayerInfo;

// Decides whether media of a player may be shown as the user's Discord activity. Policies live in
// shared pointers created as their concrete type.
class MediaSharingPolicy {
public:
    virtual ~MediaSharingPolicy() = default;

    virtual bool can_share_player(const media::MediaPlayerIdentifier& player) = 0;

    // Players the catalogue does not know are not shared by default; catalogue players when pure.
    static bool default_player_state() { return false; }
    static bool default_player_state(const std::shared_ptr<const PlayerInfo>& player);
};

// The policy kept in the settings' sharing states, which it records for every player it is asked
// about (without saving them).
//
// Threads: the pipeline's loop thread and the main thread both call it; every operation holds the
// settings manager's mutex(), which the main thread also holds around its own use of the settings.
class ConfigSettingsSharingPolicy : public MediaSharingPolicy {
public:
    using SettingsManagerPtr = std::shared_ptr<BaseConfigurationManager<SettingsConfigVersion<1>>>;

    ConfigSettingsSharingPolicy(std::shared_ptr<PlayerManager> players, SettingsManagerPtr settings);

    // Also throws util::exception "missing configuration value" when the manager holds no settings.
    bool can_share_player(const media::MediaPlayerIdentifier& player) override;

    // False for every player while all players are disabled by default; else the base rule.
    bool default_player_state(const std::shared_ptr<const PlayerInfo>& player) const;

    // Makes sure the settings hold a sharing state for the player.
    void add_player_to_settings(const media::MediaPlayerIdentifier& player);
    // Drops the states of players the catalogue no longer knows, moves states of players it has come
    // to know under their catalogue id, and gives undecided states the current default.
    void update_settings();

private:
    void update_settings(SettingsConfigVersion<1>& settings);
    void add_player_to_settings(SettingsConfigVersion<1>& settings,
                                const media::MediaPlayerIdentifier& player);
    bool default_player_state(const SettingsConfigVersion<1>& settings,
                              const std::shared_ptr<const PlayerInfo>& player) const;

    std::shared_ptr<PlayerManager> m_players;
    SettingsManagerPtr m_settings;
};
