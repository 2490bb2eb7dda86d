#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "media/media_interface.h"

template <std::uint64_t Version>
struct StatsConfigVersion;

// What the application remembers about its own history: "stats.json". A plain value.
template <>
struct StatsConfigVersion<1> {
    using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

    // A media player seen so far.
    struct DiscoveredPlayer {
        MediaInterface interface = MediaInterface::None;
        std::string platform_id;
        std::string display_name;

        friend bool operator==(const DiscoveredPlayer&, const DiscoveredPlayer&) = default;
    };

    std::uint64_t version = 1;
    std::optional<TimePoint> application_install_time;
    std::optional<TimePoint> last_discord_invite_notification_time;
    std::optional<TimePoint> last_donate_notification_time;
    std::optional<TimePoint> last_activity_report_time;
    bool autostart_automatically_enabled = false;
    bool musicbrainz_disabled = false;
    std::uint64_t update_failure_count = 0;
    std::optional<TimePoint> next_update_attempt_after;
    std::vector<std::string> update_error_history;
    std::string last_used_version = "0.0.0";
    std::vector<DiscoveredPlayer> discovered_players;
    // Negative: none.
    std::int32_t last_shown_news_popup_id = -1;
    std::int32_t last_dismissed_news_tray_hint_id = -1;
    std::int32_t last_read_news_id_in_settings = -1;
    std::optional<std::string> tzdata_application_version; // read, never written
};

// The document's writer and reader. The reader throws util::exception "stats version mismatch" or
// nlohmann's errors; the writer throws util::exception "time_t value out of range" for a time whose
// year has no four-digit form.
void to_json(nlohmann::ordered_json& json, const StatsConfigVersion<1>& stats);
void from_json(const nlohmann::json& json, StatsConfigVersion<1>& stats);

void to_json(nlohmann::ordered_json& json, const StatsConfigVersion<1>::DiscoveredPlayer& player);
void from_json(const nlohmann::json& json, StatsConfigVersion<1>::DiscoveredPlayer& player);

namespace Config {

template <>
StatsConfigVersion<1> to_latest<StatsConfigVersion<1>>(const nlohmann::json& json);

} // namespace Config
