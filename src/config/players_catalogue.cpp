/*
 * Parses the players catalogue, a JSON document with a version, an array of players and an object
 * of icon lists keyed by player id, and installs its players in the player registry.
 * read_players_catalogue_file loads the bytes with Qt, read_players_catalogue parses them through
 * the from_json overloads that nlohmann finds for PlayerInfo and PlayerIcon and attaches each
 * player's icons by id, and register_players checks the result and hands the players to the
 * registry in one replace call. Bad input surfaces as nlohmann exceptions or util::exception, and
 * a catalogue that fails is not registered.
 */
#include "config/players_catalogue.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include <QFile>

#include "config/json_helpers.h"
#include "media/media_interface_json.h"
#include "media/player_manager.h"
#include "util/exception.h"
#include "util/logging.h"

using Json = nlohmann::json;

namespace {

// Throws the same type error 302 that nlohmann's own get<T>() throws, so any wrong type reaches
// callers as one kind of error.
void require_type(const Json& json, bool ok, const char* wanted) {
    if (!ok) {
        throw Json::type_error::create(
            302, std::string("type must be ") + wanted + ", but is " + json.type_name(), &json);
    }
}

// An absent key counts as null, which then fails the type check.
const Json& member_or_null(const Json& json, const char* key) {
    // Static, so the reference returned for an absent key stays valid after the call.
    static const Json null_value;
    const Json* value = Config::detail::find(json, key);
    return value != nullptr ? *value : null_value;
}

void attach_icons(PlayerInfo& player, const std::vector<PlayerIcon>& icons) {
    // Only the first tray-menu icon of type "ico" is used: a later one is skipped, while one of
    // another type is logged and the next is tried. For each Discord image the first icon wins;
    // other labels are ignored.
    bool tray_menu_set = false;
    for (const auto& icon : icons) {
        if (icon.label == "tray-menu") {
            if (tray_menu_set) {
                continue;
            }
            if (icon.type != "ico") {
                logging::error() << "Tray menu icon for player " << player.id
                                 << " does not have type ICO: " << icon.type;
                continue;
            }
            player.tray_menu_icon_url = icon.url;
            // The hash is copied only when present, so an icon without one leaves the player's
            // member as it was.
            if (icon.md5) {
                player.tray_menu_icon_md5 = icon.md5;
            }
            tray_menu_set = true;
        } else if (icon.label == "discord-large-image") {
            if (!player.discord_large_image_url) {
                player.discord_large_image_url = icon.url;
            }
        } else if (icon.label == "discord-small-image") {
            if (!player.discord_small_image_url) {
                player.discord_small_image_url = icon.url;
            }
        }
    }
}

} // namespace

// Accepts only lowercase ASCII letters, digits and '-', and at least one character: "my-player2"
// passes, "My Player" does not.
bool is_valid_player_id(std::string_view id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

void from_json(const Json& json, PlayerInfo& player) {
    player.id = json.at("id").get<std::string>();
    player.name = json.at("name").get<std::string>();
    if (!is_valid_player_id(player.id)) {
        // The id is shown escaped: it is not trusted text.
        throw util::exception("Invalid player id: " +
                              Json(player.id).dump(-1, ' ', true, Json::error_handler_t::replace));
    }
    const Json& attributes = json.at("attributes");
    player.pure = attributes.at("pure").get<bool>();
    player.service = attributes.at("service").get<bool>();
    // Each of these keys is required; a missing one makes at() throw nlohmann's out_of_range
    // error.
    player.discord_application_id = json.at("extra").at("discord_application_id").get<std::string>();

    const Json& sources = json.at("sources");
    require_type(sources, sources.is_object(), "object");
    for (const auto& [key, ids] : sources.items()) {
        // Each key of sources converts through MediaInterface's own JSON conversion, and every id
        // listed under it adds one identifier, so a key with three ids adds three.
        const auto interface = Json(key).get<MediaInterface>();
        for (auto& id : ids.get<std::vector<std::string>>()) {
            player.identifiers.emplace_back(interface, std::move(id));
        }
    }
    // represents is optional; without it the member keeps its value.
    if (const Json* represents = Config::detail::find(json, "represents")) {
        player.represents = represents->get<std::vector<std::string>>();
    }
}

void from_json(const Json& json, PlayerIcon& icon) {
    icon.label = json.at("label").get<std::string>();
    icon.type = json.at("type").get<std::string>();
    icon.url = json.at("url").get<std::string>();
    if (const Json* md5 = Config::detail::find(json, "md5")) {
        icon.md5 = md5->get<std::string>();
    }
}

PlayersCatalogue read_players_catalogue(std::string_view text) {
    const Json root = Json::parse(text);
    const Json* version_json = Config::detail::find(root, "version");
    if (version_json == nullptr) {
        throw util::exception("Missing version field");
    }
    // Booleans are refused, and a float version is truncated first, so 2.5 compares as 2.
    const auto version = Config::detail::read_number<std::int64_t>(*version_json, false);
    if (version != PLAYERS_CATALOGUE_VERSION) {
        throw util::exception(
            fmt::format("Unexpected version: Got {}, expected {}", version, PLAYERS_CATALOGUE_VERSION));
    }

    PlayersCatalogue catalogue;
    // A missing players or icons key becomes null and fails with type error 302 rather than
    // nlohmann's key error.
    const Json& players = member_or_null(root, "players");
    require_type(players, players.is_array(), "array");
    catalogue.players.reserve(players.size());
    for (const auto& entry : players) {
        catalogue.players.push_back(entry.get<PlayerInfo>());
    }
    const Json& icons = member_or_null(root, "icons");
    require_type(icons, icons.is_object(), "object");
    // Icon lists of ids that no player has stay in catalogue.icons but are attached to nothing.
    for (const auto& [id, entries] : icons.items()) {
        catalogue.icons.emplace(id, entries.get<std::vector<PlayerIcon>>());
    }

    for (auto& player : catalogue.players) {
        if (const auto it = catalogue.icons.find(player.id); it != catalogue.icons.end()) {
            attach_icons(player, it->second);
        }
    }
    return catalogue;
}

bool register_players(PlayerManager& registry, const PlayersCatalogue& catalogue) {
    // Checked whole before anything changes: a catalogue that fails leaves the last good one in place.
    for (const auto& player : catalogue.players) {
        for (const auto& identifier : player.identifiers) {
            if (identifier.interface == MediaInterface::None) {
                logging::error() << "Player application " << identifier.id << " of player " << player.name
                                 << " (" << player.id << ")"
                                 << " has an invalid media interface";
                return false;
            }
        }
    }
    std::vector<PlayerInfo> players;
    players.reserve(catalogue.players.size());
    std::unordered_set<std::string> ids;
    // The first player with a given id is kept; later duplicates are logged and skipped, so the
    // registry receives unique ids.
    for (const auto& player : catalogue.players) {
        if (!ids.insert(player.id).second) {
            logging::warning() << "Attempted to register a player that already exists: " << player.name
                               << " (" << player.id << ")";
            continue;
        }
        players.push_back(player);
    }
    // The registry's players are replaced as a whole by the checked list.
    registry.replace(players);
    return true;
}

std::string read_players_catalogue_file(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        throw util::exception("could not open players catalogue");
    }
    const QByteArray bytes = file.readAll();
    // readAll gives no failure of its own, so error() tells a failed read from an empty file.
    if (file.error() != QFileDevice::NoError) {
        throw util::exception("could not read players catalogue");
    }
    return bytes.toStdString();
}
