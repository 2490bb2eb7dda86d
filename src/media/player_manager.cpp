/*
 * Keeps the catalogue as a vector of shared entries in registration order, alongside three views
 * that are built only when needed: a map by catalogue id, a map by identifier limited to this
 * platform and websites, and a cached copy of the list. Every mutation marks all three views stale
 * while holding the mutex. Each reader rebuilds the view it needs, still under that mutex, before
 * it looks anything up. Entries are always fresh copies, so pointers already handed out keep the
 * old objects alive after replace() or clear().
 */
#include "media/player_manager.h"

#include <stdexcept>

PlayerManager::PlayerManager() = default;

// The scan runs over m_entries rather than m_id_index, so the duplicate check holds even while the
// id index is stale.
bool PlayerManager::add_player(const PlayerInfo& player) {
    std::lock_guard lock(m_mutex);
    for (const auto& entry : m_entries) {
        if (entry->id == player.id) {
            return false;
        }
    }
    m_entries.push_back(std::make_shared<PlayerInfo>(player));
    m_identifier_index_stale = true;
    m_id_index_stale = true;
    m_entry_list_stale = true;
    return true;
}

void PlayerManager::clear() {
    std::lock_guard lock(m_mutex);
    m_entries.clear();
    // The maps are emptied at once so that their shared pointers let go of the entries now rather
    // than at the next rebuild.
    m_identifier_index.clear();
    m_id_index.clear();
    m_identifier_index_stale = true;
    m_id_index_stale = true;
    m_entry_list_stale = true;
}

void PlayerManager::replace(const std::vector<PlayerInfo>& players) {
    // Because `lock` is declared after `entries`, the lock is released first, so the old entries
    // swapped into `entries` are destroyed outside it; the copies are also made before locking.
    std::vector<std::shared_ptr<PlayerInfo>> entries;
    entries.reserve(players.size());
    for (const auto& player : players) {
        entries.push_back(std::make_shared<PlayerInfo>(player));
    }
    std::lock_guard lock(m_mutex);
    m_entries.swap(entries);
    m_identifier_index_stale = true;
    m_id_index_stale = true;
    m_entry_list_stale = true;
}

std::shared_ptr<const PlayerInfo>
PlayerManager::find_identifier(const media::MediaPlayerIdentifier& identifier) const {
    // The caller holds m_mutex, so both the rebuild and the lookup run under it.
    if (m_identifier_index_stale) {
        init_platform_index();
    }
    const auto it = m_identifier_index.find(identifier);
    return it == m_identifier_index.end() ? nullptr : it->second;
}

std::shared_ptr<const PlayerInfo>
PlayerManager::is_well_known(const media::MediaPlayerIdentifier& identifier) const {
    std::lock_guard lock(m_mutex);
    return find_identifier(identifier);
}

std::shared_ptr<const PlayerInfo> PlayerManager::is_well_known(const media::MediaSource& source) const {
    std::lock_guard lock(m_mutex);
    if (source.players.empty()) {
        return nullptr;
    }
    // The selection is used when one is set, or the single player is used even without a
    // selection; for example, one player without an entry gives null, because the loop below needs
    // at least two players.
    if (source.selected != media::MediaSource::no_selection || source.players.size() == 1) {
        if (auto entry = find_identifier(source.selected_player().identifier)) {
            return entry;
        }
    }
    // The fallback walks every player in list order, the selected one included, and returns the
    // first that has an entry.
    if (source.players.size() > 1) {
        for (const auto& player : source.players) {
            if (auto entry = find_identifier(player.identifier)) {
                return entry;
            }
        }
    }
    return nullptr;
}

std::shared_ptr<const PlayerInfo> PlayerManager::get_player(const std::string& id) const {
    std::lock_guard lock(m_mutex);
    if (m_id_index_stale) {
        init_player_index();
    }
    const auto it = m_id_index.find(id);
    return it == m_id_index.end() ? nullptr : it->second;
}

void PlayerManager::modify_player(const std::shared_ptr<const PlayerInfo>& player,
                                  const std::function<void(PlayerInfo&)>& modify) {
    if (!player) {
        return;
    }
    if (!modify) {
        throw std::bad_function_call();
    }
    std::lock_guard lock(m_mutex);
    if (m_id_index_stale) {
        init_player_index();
    }
    // The lookup goes by id rather than through `player` itself, so a pointer from an earlier
    // catalogue modifies the current entry with that id, if there is one.
    const auto it = m_id_index.find(player->id);
    if (it != m_id_index.end()) {
        modify(*it->second);
    }
}

std::vector<std::shared_ptr<const PlayerInfo>> PlayerManager::players() const {
    std::lock_guard lock(m_mutex);
    if (m_entry_list_stale) {
        m_entry_list.clear();
        m_entry_list.reserve(m_entries.size());
        // The list is rebuilt only after a mutation; the copy that is returned lets callers
        // iterate without the lock.
        m_entry_list.assign(m_entries.begin(), m_entries.end());
        m_entry_list_stale = false;
    }
    return m_entry_list;
}

void PlayerManager::init_player_index() const {
    m_id_index.clear();
    for (const auto& entry : m_entries) {
        // try_emplace keeps the first entry for each id, so when replace() is given duplicate ids
        // the earlier one wins.
        m_id_index.try_emplace(entry->id, entry);
    }
    m_id_index_stale = false;
}

void PlayerManager::init_platform_index() const {
    m_identifier_index.clear();
    for (const auto& entry : m_entries) {
        for (const auto& identifier : entry->identifiers) {
            // Only identifiers of this build's platform or web domains are indexed; try_emplace
            // keeps the first-registered entry when two entries list the same identifier.
            if (identifier.interface == MediaInterface::WebDomain || identifier.interface == m_platform) {
                m_identifier_index.try_emplace(identifier, entry);
            }
        }
    }
    m_identifier_index_stale = false;
}
