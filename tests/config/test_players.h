/*
 * Shared helpers for the config tests. make_player builds a catalogue PlayerInfo whose id doubles
 * as its name and whose identifiers all use the MacMediaRemote interface. make_registry adds such
 * entries to a new PlayerManager in list order. settings_text and settings_from write and read the
 * version-1 settings document with indent 2. settings_from starts from a default value, so keys
 * absent from the text keep their defaults.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "config/serializer.h"
#include "config/settings_config_version.h"
#include "media/player_manager.h"
#include "support/paths.h"

namespace test {

// A catalogue entry known on this platform by its bundle identifiers.
inline PlayerInfo make_player(const std::string& id, const std::vector<std::string>& bundle_identifiers,
                              bool pure = true, bool service = false,
                              std::vector<std::string> represents = {}) {
    PlayerInfo info;
    info.id = id;
    info.name = id;
    info.pure = pure;
    info.service = service;
    // One identifier per bundle, in the given order; an empty list gives a player with no
    // identifiers.
    for (const auto& bundle : bundle_identifiers) {
        info.identifiers.emplace_back(MediaInterface::MacMediaRemote, bundle);
    }
    info.represents = std::move(represents);
    return info;
}

inline std::shared_ptr<PlayerManager> make_registry(std::initializer_list<PlayerInfo> players) {
    // Each call makes a new manager, so tests never share catalogue entries.
    auto registry = std::make_shared<PlayerManager>();
    for (const auto& player : players) {
        registry->add_player(player);
    }
    return registry;
}

inline media::MediaPlayerIdentifier mac_player(const std::string& bundle) {
    return media::MediaPlayerIdentifier(MediaInterface::MacMediaRemote, bundle);
}

// The settings document as its file holds it, and back.
inline std::string settings_text(const SettingsConfigVersion<1>& settings) {
    return JsonVersionedConfigSerializer<SettingsConfigVersion<1>>(2).serialize(settings);
}

inline SettingsConfigVersion<1> settings_from(const std::string& text) {
    SettingsConfigVersion<1> settings;
    JsonVersionedConfigSerializer<SettingsConfigVersion<1>>(2).deserialize(text, settings);
    return settings;
}

} // namespace test
