/*
 * Bridges pipeline callbacks to the application's state. Each callback copies what it needs and
 * posts a task to the event loop. There, the ui_ handlers update the current media, the connection
 * flag and the per-player detection times, then refresh the shown state. Active media and a new
 * connection also send an anonymous activity report.
 */
#include <chrono>
#include <utility>
#include <vector>

#include "app/application.h"
#include "ui/settings/settings_window.h"

void Application::on_media_active(const std::shared_ptr<const Media>& media) {
    post([this, media] {
        ui_on_media_active(media);
        report_anonymous_activity();
    });
}

void Application::on_media_cleared() {
    post([this] { ui_on_media_cleared(); });
}

void Application::on_connected() {
    post([this] {
        ui_on_connected();
        report_anonymous_activity();
    });
}

void Application::on_disconnected() {
    post([this] { ui_on_disconnected(); });
}

void Application::on_media_detected(const pipeline::MediaView& view) {
    // Only the media pointers are copied out of the view, dropping the origins, so the posted task
    // owns its own data.
    std::vector<std::shared_ptr<const Media>> media;
    media.reserve(view.size());
    for (const auto& [origin, item] : view) {
        media.push_back(item);
    }
    post([this, media = std::move(media)] {
        // One timestamp is taken per batch, and every player detected in the batch gets it.
        const auto now = std::chrono::system_clock::now();
        for (const auto& item : media) {
            // Items that are null, not playing or without a source are skipped. A player is
            // recorded only if is_well_known recognises its identifier.
            if (!item || !item->playback.playing || !item->source) {
                continue;
            }
            for (const auto& player : item->source->players) {
                if (const auto entry = m_players->is_well_known(player.identifier)) {
                    (*m_last_detection)[entry->id] = now;
                    // The open settings window hears about a player on every detection, not only
                    // the first one.
                    if (m_settings_window) {
                        m_settings_window->add_player(entry->id);
                    }
                }
            }
        }
    });
}

void Application::on_source_detected(const pipeline::SourceView& view) {
    std::vector<std::pair<pipeline::OriginPtr, pipeline::SourcePtr>> sources(view.begin(), view.end());
    post([this, sources = std::move(sources)] { ui_on_sources_detected(sources); });
}

void Application::ui_on_media_active(const std::shared_ptr<const Media>& media) {
    // The media pointer is kept until the next clear or the next active media replaces it.
    m_current_media = media;
    ui_update_state();
}

void Application::ui_on_media_cleared() {
    m_current_media.reset();
    ui_update_state();
}

void Application::ui_on_connected() {
    m_discord_connected = true;
    ui_update_state();
}

void Application::ui_on_disconnected() {
    m_discord_connected = false;
    ui_update_state();
}
