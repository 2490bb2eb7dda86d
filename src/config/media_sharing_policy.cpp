/*
 * Implements the sharing decision on top of the settings document: each query first records the
 * player in the settings' sharing states, then answers with whether its recorded state is enabled.
 * The public methods lock the settings manager's mutex and hand the settings by reference to
 * private overloads, which take no lock of their own, so one call runs under one lock while
 * add_player_to_settings calls update_settings and both call default_player_state. States are
 * keyed by catalogue id for players the registry knows and by media identifier otherwise, and
 * update_settings moves the second kind under the first once the registry learns a player.
 */
#include "config/media_sharing_policy.h"

#include <mutex>

#include "media/player_manager.h"

using Settings = SettingsConfigVersion<1>;

bool MediaSharingPolicy::default_player_state(const std::shared_ptr<const PlayerInfo>& player) {
    // A null player, one the catalogue lacks, is never shared by default; a catalogue player only
    // when its pure flag is set.
    return player != nullptr && player->pure;
}

ConfigSettingsSharingPolicy::ConfigSettingsSharingPolicy(std::shared_ptr<PlayerManager> players,
                                                         SettingsManagerPtr settings)
    : m_players(std::move(players)),
      m_settings(std::move(settings)) {}

bool ConfigSettingsSharingPolicy::default_player_state(
    const std::shared_ptr<const PlayerInfo>& player) const {
    // value() throws when the manager holds no settings; the lock guard releases the mutex on that
    // throw as well.
    std::lock_guard lock(m_settings->mutex());
    return default_player_state(m_settings->value(), player);
}

bool ConfigSettingsSharingPolicy::default_player_state(
    const Settings& settings, const std::shared_ptr<const PlayerInfo>& player) const {
    // The settings' switch comes before the catalogue rule, so even pure players start disabled
    // while it is on.
    if (settings.disable_all_players_by_default) {
        return false;
    }
    return MediaSharingPolicy::default_player_state(player);
}

bool ConfigSettingsSharingPolicy::can_share_player(const media::MediaPlayerIdentifier& player) {
    std::lock_guard lock(m_settings->mutex());
    Settings& settings = m_settings->value();
    // Recording first means a catalogue player seen for the first time already has its default
    // state when it is looked up below, so the answer is that default.
    add_player_to_settings(settings, player);
    // When the identifier maps to a catalogue entry, its state is stored under the catalogue id,
    // not under the identifier.
    if (const auto entry = m_players->is_well_known(player)) {
        const auto it = settings.players.well_known.find(entry->id);
        return it != settings.players.well_known.end() && it->second.enabled;
    }
    const auto it = settings.players.unknown.find(player);
    return it != settings.players.unknown.end() && it->second.enabled;
}

void ConfigSettingsSharingPolicy::add_player_to_settings(const media::MediaPlayerIdentifier& player) {
    std::lock_guard lock(m_settings->mutex());
    add_player_to_settings(m_settings->value(), player);
}

void ConfigSettingsSharingPolicy::update_settings() {
    std::lock_guard lock(m_settings->mutex());
    update_settings(m_settings->value());
}

void ConfigSettingsSharingPolicy::update_settings(Settings& settings) {
    auto& well_known = settings.players.well_known;
    for (auto it = well_known.begin(); it != well_known.end();) {
        const auto entry = m_players->get_player(it->first);
        // A null entry means the id has left the catalogue, so its state is dropped.
        if (!entry) {
            it = well_known.erase(it);
            continue;
        }
        // Decided states are kept as they are; undecided ones follow the current default, so
        // switching disable_all_players_by_default changes them on the next call.
        if (!it->second.decided()) {
            it->second.enabled = default_player_state(settings, entry);
        }
        ++it;
    }

    auto& unknown = settings.players.unknown;
    for (auto it = unknown.begin(); it != unknown.end();) {
        const auto entry = m_players->is_well_known(it->first);
        if (!entry) {
            ++it;
            continue;
        }
        // Copied before the unknown entry is erased, since the iterator's value goes with it.
        Settings::State state = it->second;
        if (!state.decided()) {
            state = Settings::State{default_player_state(settings, entry), false, false};
        }
        // emplace does not overwrite: when the catalogue id already has a state, that one stays
        // and the unknown entry is just dropped.
        well_known.emplace(entry->id, state);
        it = unknown.erase(it);
    }
}

void ConfigSettingsSharingPolicy::add_player_to_settings(Settings& settings,
                                                         const media::MediaPlayerIdentifier& player) {
    // The full update runs first, so the lookups below see states already moved under catalogue
    // ids.
    update_settings(settings);
    if (const auto entry = m_players->is_well_known(player)) {
        auto& well_known = settings.players.well_known;
        const auto it = well_known.find(entry->id);
        // insert_or_assign also resets an existing but undecided state to the current default;
        // decided states are left alone.
        if (it == well_known.end() || !it->second.decided()) {
            well_known.insert_or_assign(entry->id,
                                        Settings::State{default_player_state(settings, entry), false, false});
        }
        return;
    }
    auto& unknown = settings.players.unknown;
    const auto it = unknown.find(player);
    if (it == unknown.end() || !it->second.decided()) {
        // Players outside the catalogue are recorded with a default-constructed state.
        unknown.insert_or_assign(player, Settings::State{});
    }
}
