#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "media/media_interface.h"
#include "media/media_player.h"
#include "media/media_source.h"
#include "media/player_info.h"

// The registry of catalogue players, shared by the UI thread, the pipeline, the catalogue updater and
// the Discord consumer. One mutex serialises every operation, including the lazy index rebuilds.
// Entries handed out stay alive and unchanged while held (except `detected_name`, see PlayerInfo).
// A new catalogue goes in with replace(), in one step: no lookup ever sees part of it.
class PlayerManager {
public:
    PlayerManager();

    PlayerManager(const PlayerManager&) = delete;
    PlayerManager& operator=(const PlayerManager&) = delete;

    // Stores a copy; returns false and changes nothing when an entry with the same id exists.
    bool add_player(const PlayerInfo& player);
    void clear();
    // Swaps in copies of `players` (unique ids, in this order) for every current entry at once.
    void replace(const std::vector<PlayerInfo>& players);

    // The entry that lists this identifier (interface and id); only identifiers of this platform and
    // websites are known. The first registered entry wins. Null when none.
    std::shared_ptr<const PlayerInfo> is_well_known(const media::MediaPlayerIdentifier& identifier) const;
    // The selected player's entry (when a selection is set or there is one player), else the first
    // player in list order that has an entry. Null when none.
    std::shared_ptr<const PlayerInfo> is_well_known(const media::MediaSource& source) const;

    // The entry with this catalogue id, or null.
    std::shared_ptr<const PlayerInfo> get_player(const std::string& id) const;

    // Calls `modify` under the registry's lock on the stored entry with the id of `player` (nothing for
    // a null `player` or one no longer registered). `modify` must not change `id` or `identifiers`
    // and must not call the registry. An empty `modify` throws std::bad_function_call.
    void modify_player(const std::shared_ptr<const PlayerInfo>& player,
                       const std::function<void(PlayerInfo&)>& modify);

    // Every entry in registration order (a copy of the list).
    std::vector<std::shared_ptr<const PlayerInfo>> players() const;

private:
    // Both expect m_mutex held.
    void init_player_index() const;
    void init_platform_index() const;
    std::shared_ptr<const PlayerInfo> find_identifier(const media::MediaPlayerIdentifier& identifier) const;

    const MediaInterface m_platform = CURRENT_MEDIA_INTERFACE;

    mutable std::mutex m_mutex; // guards everything below
    std::vector<std::shared_ptr<PlayerInfo>> m_entries;
    mutable std::unordered_map<media::MediaPlayerIdentifier, std::shared_ptr<PlayerInfo>> m_identifier_index;
    mutable std::unordered_map<std::string, std::shared_ptr<PlayerInfo>> m_id_index;
    mutable bool m_identifier_index_stale = true;
    mutable bool m_id_index_stale = true;
    mutable std::vector<std::shared_ptr<const PlayerInfo>> m_entry_list;
    mutable bool m_entry_list_stale = true;
};
