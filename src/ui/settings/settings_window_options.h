#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include <QIcon>
#include <QPalette>

#include "config/configuration_manager.h"
#include "config/media_sharing_policy.h"
#include "config/settings_config_version.h"
#include "config/stats_config_version.h"
#include "media/player_manager.h"
#include "online/news_entry_info.h"
#include "ui/product_links.h"

// Everything the settings window is given. The window keeps a copy and never changes it; it reaches
// the application only through these callbacks, all of which it calls on the main thread without
// holding a settings lock. Fields marked optional may be empty; the window rejects any other empty
// field at construction.
struct SettingsWindowOptions {
    using SettingsDocumentManager = SettingsManager<SettingsConfigVersion<1>>;
    using StatsDocumentManager = SettingsManager<StatsConfigVersion<1>>;
    // Tray icons of the catalogue players, by catalogue id (the application adds icons as they arrive).
    using PlayerIcons = std::unordered_map<std::string, std::shared_ptr<QIcon>>;
    // When each well-known player was last seen in this run, by catalogue id.
    using PlayerUseTimestamps = std::unordered_map<std::string, std::chrono::system_clock::time_point>;

    std::shared_ptr<SettingsDocumentManager> settings_manager;
    std::shared_ptr<StatsDocumentManager> stats_manager;
    std::shared_ptr<PlayerManager> player_manager;
    std::shared_ptr<ConfigSettingsSharingPolicy> sharing_policy;
    std::shared_ptr<const PlayerIcons> player_icons;
    std::shared_ptr<const PlayerUseTimestamps> player_use_timestamps;
    // Persists the settings (normalising them first) and re-derives the pipeline's options.
    std::function<void(SettingsDocumentManager&)> save_settings_callback;
    std::function<void(StatsDocumentManager&)> save_stats_callback;
    // Closes this window and reloads the application, which opens the window again.
    std::function<void()> application_reload_callback;
    // Re-applies the tray icon and app themes from the settings.
    std::function<void()> update_theme_callback;
    std::function<void(bool)> automatic_updates_callback;
    // Optional: closes and deletes this window, then opens a new one.
    std::function<void()> reopen_settings_window_callback;
    std::function<void()> check_for_updates_callback;
    // May spin a local event loop, during which this window may be closed.
    std::function<void()> view_changelog_callback;
    // Optional: shows the latest news or says that there is none.
    std::function<void()> show_news_callback;
    bool update_checks_available = false;
    QPalette palette;
    bool dark_theme = false;
    // Optional: the latest news entry; the window then has a News page.
    std::shared_ptr<const NewsEntryInfo> latest_news;
    // Switches the presence on or off and persists it.
    std::function<void(bool)> toggle_presence_callback;
    // Whether a catalogue player has been seen in this run.
    std::function<bool(const std::string&)> is_player_detected_callback;
    // The maker's pages the window links to (privacy notice, translation guide).
    ui::ProductLinks links;
    // How long the cover-upload switch stays locked after too many changes.
    std::chrono::milliseconds proxy_toggle_cooldown{30000};
};
