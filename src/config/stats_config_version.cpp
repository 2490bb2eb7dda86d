/*
 * Reads and writes the "stats.json" document for StatsConfigVersion<1>. Config::to_latest starts
 * from a default-constructed value and hands it to from_json, which checks the version and then
 * reads each key through the shared helpers, so an absent key keeps its member default. to_json
 * writes the keys in a fixed order into an ordered_json, with times as UTC text or null and with
 * negative news ids left out. Discovered players have their own converters, and a faulty list of
 * them is dropped without failing the whole document.
 */
#include "config/stats_config_version.h"

#include <date/date.h>

#include "config/json_helpers.h"
#include "media/media_interface_json.h"
#include "util/exception.h"
#include "util/iso8601.h"

using Stats = StatsConfigVersion<1>;
using Config::detail::find;
using Config::detail::read;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

namespace {

// "2024-03-05T07:08:09.000120Z": UTC, always six fraction digits.
std::string format_time(Stats::TimePoint time) {
    // Times beyond the four-digit years would be written in a form that reads back as the epoch.
    constexpr Stats::TimePoint first = date::sys_days{date::year{0} / 1 / 1};
    // The accepted span runs from the first instant of year 0 up to, but not including, year
    // 10000, so a time on 10000-01-01 throws.
    constexpr Stats::TimePoint end = date::sys_days{date::year{10000} / 1 / 1};
    if (time < first || time >= end) {
        throw util::exception("time_t value out of range");
    }
    // With microsecond time points, "%T" prints the seconds with six fraction digits, as in the
    // example above.
    return date::format("%FT%TZ", time);
}

// An empty time is written as JSON null, which read_time turns back into an empty optional.
OrderedJson time_to_json(const std::optional<Stats::TimePoint>& time) {
    if (!time) {
        return nullptr;
    }
    return format_time(*time);
}

// There are three cases: an absent key leaves `out` untouched, a null clears it, and any other
// value is parsed into a time that then replaces it.
void read_time(const Json& json, const char* key, std::optional<Stats::TimePoint>& out) {
    const Json* value = find(json, key);
    if (value == nullptr) {
        return;
    }
    if (value->is_null()) {
        out.reset();
        return;
    }
    // A text that is no time reads as the epoch.
    Stats::TimePoint time{};
    parse_iso8601_utc(*value, time);
    out = time;
}

// An absent key keeps the current id, which is -1 ("none") for a fresh value.
void read_news_id(const Json& json, const char* key, std::int32_t& out) {
    if (const Json* value = find(json, key)) {
        out = Config::detail::read_number<std::int32_t>(*value, true);
    }
}

} // namespace

void to_json(OrderedJson& json, const Stats::DiscoveredPlayer& player) {
    json = OrderedJson::object();
    json["interface"] = player.interface;
    json["platform_id"] = player.platform_id;
    json["display_name"] = player.display_name;
}

// json.at throws when any of the three keys is missing, and the list reader below catches that.
void from_json(const Json& json, Stats::DiscoveredPlayer& player) {
    player.interface = json.at("interface").get<MediaInterface>();
    player.platform_id = json.at("platform_id").get<std::string>();
    player.display_name = json.at("display_name").get<std::string>();
}

// tzdata_application_version is never written here, so a document saved by this writer loses that
// key.
void to_json(OrderedJson& json, const Stats& stats) {
    json = OrderedJson::object();
    json["version"] = stats.version;
    json["last_used_version"] = stats.last_used_version;
    json["application_install_time"] = time_to_json(stats.application_install_time);
    json["last_activity_report_time"] = time_to_json(stats.last_activity_report_time);
    json["last_discord_invite_notification_time"] = time_to_json(stats.last_discord_invite_notification_time);
    json["last_donate_notification_time"] = time_to_json(stats.last_donate_notification_time);
    json["autostart_automatically_enabled"] = stats.autostart_automatically_enabled;
    json["musicbrainz_disabled"] = stats.musicbrainz_disabled;
    // Negative news ids mean "none" and are left out.
    if (stats.last_shown_news_popup_id >= 0) {
        json["last_shown_news_popup_id"] = stats.last_shown_news_popup_id;
    }
    if (stats.last_dismissed_news_tray_hint_id >= 0) {
        json["last_dismissed_news_tray_hint_id"] = stats.last_dismissed_news_tray_hint_id;
    }
    if (stats.last_read_news_id_in_settings >= 0) {
        json["last_read_news_id_in_settings"] = stats.last_read_news_id_in_settings;
    }
    json["update_failure_count"] = stats.update_failure_count;
    json["next_update_attempt_after"] = time_to_json(stats.next_update_attempt_after);
    json["update_error_history"] = stats.update_error_history;
    OrderedJson players = OrderedJson::array();
    for (const auto& player : stats.discovered_players) {
        players.push_back(player);
    }
    json["discovered_players"] = std::move(players);
}

void from_json(const Json& json, Stats& stats) {
    // json.at throws for a root without "version", before any other key is read.
    const auto version = Config::detail::read_number<std::uint64_t>(json.at("version"), true);
    if (version != 1) {
        throw util::exception("stats version mismatch");
    }
    stats.version = version;
    read(json, "last_used_version", stats.last_used_version);
    read_time(json, "application_install_time", stats.application_install_time);
    read_time(json, "last_activity_report_time", stats.last_activity_report_time);
    read_time(json, "last_discord_invite_notification_time", stats.last_discord_invite_notification_time);
    read_time(json, "last_donate_notification_time", stats.last_donate_notification_time);
    // This key is read even though the writer above never emits it.
    read(json, "tzdata_application_version", stats.tzdata_application_version);
    read(json, "autostart_automatically_enabled", stats.autostart_automatically_enabled);
    read(json, "musicbrainz_disabled", stats.musicbrainz_disabled);
    read_news_id(json, "last_shown_news_popup_id", stats.last_shown_news_popup_id);
    read_news_id(json, "last_dismissed_news_tray_hint_id", stats.last_dismissed_news_tray_hint_id);
    read_news_id(json, "last_read_news_id_in_settings", stats.last_read_news_id_in_settings);
    if (const Json* value = find(json, "update_failure_count")) {
        stats.update_failure_count = Config::detail::read_number<std::uint64_t>(*value, true);
    }
    read_time(json, "next_update_attempt_after", stats.next_update_attempt_after);
    read(json, "update_error_history", stats.update_error_history);
    if (const Json* value = find(json, "discovered_players")) {
        // A broken list of players costs only the list: it is rebuilt as players are seen again.
        try {
            // A non-array is reported as the same nlohmann type_error that get() would raise, so
            // the single catch below handles both cases. For example, "discovered_players": {}
            // leaves the list unchanged.
            if (!value->is_array()) {
                throw Json::type_error::create(
                    302, std::string("type must be array, but is ") + value->type_name(), value);
            }
            std::vector<Stats::DiscoveredPlayer> players;
            players.reserve(value->size());
            for (const auto& element : *value) {
                players.push_back(element.get<Stats::DiscoveredPlayer>());
            }
            // The result is assigned only after every element has parsed, so one bad entry keeps
            // the previous list whole rather than half-replaced.
            stats.discovered_players = std::move(players);
        } catch (const Json::exception&) {
        }
    }
}

namespace Config {

template <>
Stats to_latest<Stats>(const Json& json) {
    // Default construction supplies the values of every key that the document lacks.
    Stats stats;
    from_json(json, stats);
    return stats;
}

} // namespace Config
