/*
 * Loads, saves and migrates the settings and stats files. When a file is bad, load_config falls
 * back to defaults and moves the file aside; if it cannot, it reports that the file must be kept,
 * and the matching save function then skips saving. track_version uses the stats to record the
 * previous version, a first start and a one-time settings change.
 */
#include <chrono>
#include <filesystem>

#include "app/application.h"
#include "config/configuration_manager.h"
#include "config/normalize_settings.h"
#include "util/logging.h"

template <typename T>
void Application::load_config(SettingsManager<T>& manager, bool log_missing, bool& keep_file) {
    // Starting false means a good or missing file permits saving.
    keep_file = false;
    try {
        // A false return from load means there was no file; defaults apply, and that case is
        // logged only when log_missing is set.
        if (!manager.load() && log_missing) {
            logging::info() << "Config file does not exist, using default config";
        }
        return;
    } catch (const std::exception& e) {
        logging::error() << "Failed to load config: " << e.what();
    }
    // The defaults stay in force. The file goes aside, so that the next save does not destroy what
    // the user may still want from it; when it cannot go aside, it is never written over.
    const auto path = manager.path();
    try {
        // Once the bad file is moved away, the next save writes a fresh file in its place.
        const auto backup = Config::move_aside(path);
        logging::warning() << "Backup of settings file saved to: " << backup.string();
        return;
    } catch (const std::exception& e) {
        logging::error() << "Failed to save backup of bad settings file: " << e.what();
    }
    // This point is reached only when both loading and moving aside failed.
    keep_file = true;
    logging::warning() << "Running with default settings; " << path.string()
                       << " is left as it is and is not saved in this run";
}

// Explicit instantiations are needed because the template is defined in this source file, not in a
// header.
template void Application::load_config(SettingsManager<Settings>&, bool, bool&);
template void Application::load_config(SettingsManager<Stats>&, bool, bool&);

void Application::save_settings() {
    if (m_keep_settings_file) {
        return;
    }
    try {
        std::lock_guard lock(m_settings->mutex());
        // Normalizing happens under the same lock as the save, so no other thread sees settings
        // halfway between the two.
        normalize_settings(m_settings->value(), m_players);
        m_settings->save();
    } catch (const std::exception& e) {
        logging::error() << "Failed to save config: " << e.what();
    }
}

void Application::save_stats() {
    if (m_keep_stats_file) {
        return;
    }
    try {
        m_stats->save();
    } catch (const std::exception& e) {
        logging::error() << "Failed to save config: " << e.what();
    }
}

void Application::sanitize_settings() {
    m_sharing_policy->update_settings();
    {
        std::lock_guard lock(m_settings->mutex());
        Config::migrate_legacy_application_id(m_settings->value());
    }
    save_settings();
}

void Application::track_version() {
    const auto current = semver::parse(version_text);
    auto& stats = m_stats->value();
    try {
        // A failed parse clears the last used version, so m_new_version_launched stays false for
        // this run.
        m_last_used_version = semver::parse(stats.last_used_version, true);
    } catch (const std::exception& e) {
        logging::error() << "Failed to parse last used version: " << e.what();
        m_last_used_version.reset();
    }
    // The current version is stored at once, so the next run compares against this one.
    stats.last_used_version = version_text;
    save_stats();
    // Only a strictly newer version counts: 2.3.0 after 2.2.9 sets the flag, while a repeat or
    // downgrade does not.
    if (m_last_used_version && current > *m_last_used_version) {
        m_new_version_launched = true;
    }

    // musicbrainz_disabled makes this a one-time change: from 2.2.5 on, the setting is turned off
    // on one run and never again.
    if (!stats.musicbrainz_disabled && current >= semver::parse("2.2.5")) {
        {
            std::lock_guard lock(m_settings->mutex());
            m_settings->value().external_services.musicbrainz = false;
        }
        stats.musicbrainz_disabled = true;
        save_settings();
        save_stats();
    }

    // The install time is written only when none is stored, so m_first_start is true only on that
    // run.
    if (!stats.application_install_time) {
        stats.application_install_time =
            std::chrono::time_point_cast<Stats::TimePoint::duration>(std::chrono::system_clock::now());
        save_stats();
        m_first_start = true;
    }
}
