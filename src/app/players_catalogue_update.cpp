/*
 * Downloads the player catalogue and the tray icons from the live server. update_players fetches
 * and validates the catalogue, writes it atomically and reloads it. It then posts a refresh of the
 * state, the sharing policy and the settings, and asks the pipeline to run again. After that it
 * syncs the icons: an icon is fetched when its checksum is missing or does not match the file on
 * disk, and .ico files no player keeps are deleted. Every fetch shares the network cancellation
 * token and has a size cap.
 */
#include <algorithm>
#include <set>
#include <system_error>

#include <QByteArray>
#include <QCryptographicHash>

#include "app/application.h"
#include "config/configuration_manager.h"
#include "config/players_catalogue.h"
#include "media/service_endpoints.h"
#include "online/https_fetch.h"
#include "util/exception.h"
#include "util/logging.h"

namespace {

constexpr const char* catalogue_path = "/v3/players.mac.min.json";
constexpr const char* icon_content_type = "image/vnd.microsoft.icon";
// The caps are 4 MiB (4194304 bytes) for the catalogue and 1 MiB (1048576 bytes) for each icon.
constexpr std::size_t max_catalogue_size = 4 * 1024 * 1024;
constexpr std::size_t max_icon_size = 1024 * 1024;

online::FetchOptions fetch_options(const std::shared_ptr<online::Cancellation>& cancellation,
                                   std::size_t cap) {
    online::FetchOptions options;
    // The connect and read timeouts are 5 s each, with an overall deadline of 15 s.
    options.connect_timeout = std::chrono::seconds(5);
    options.read_timeout = std::chrono::seconds(5);
    options.deadline = std::chrono::seconds(15);
    options.max_body_size = cap;
    options.cancellation = cancellation;
    return options;
}

std::string md5_hex(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString();
}

// A read failure is swallowed and yields an empty string, which the caller then compares with the
// expected checksum.
std::string file_md5(const std::filesystem::path& path) {
    try {
        return md5_hex(QByteArray::fromStdString(Config::read_file(path)));
    } catch (const std::exception&) {
        return {};
    }
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        // For example, {"a.ico", "b.ico"} gives "a.ico, b.ico", and an empty list gives "".
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

} // namespace

void Application::update_players() {
    // A failure is logged only when no cancellation was requested, so a cancelled download ends
    // without an error.
    const auto cancelled = [this] { return m_network_cancellation->cancelled(); };
    try {
        save_players_from_remote();
    } catch (const std::exception& e) {
        if (!cancelled()) {
            logging::error() << "Failed to update players asset: " << e.what();
        }
        return;
    }
    logging::info() << "Successfully updated media players";
    // This reads the file just written, with the embedded catalogue as fallback, before any state
    // that depends on the players is refreshed.
    load_players(false);
    post([this] {
        ui_update_state();
        m_sharing_policy->update_settings();
        save_settings();
    });
    // m_pipeline can be null before assembly, so a run is requested only when a pipeline exists.
    if (m_pipeline) {
        m_pipeline->request_run();
    }

    try {
        // The catalogue update already stands at this point; an icon failure only skips the posted
        // icon reload.
        save_player_icons_from_remote();
    } catch (const std::exception& e) {
        logging::error() << "Failed to update player icons: " << e.what();
        return;
    }
    post([this] {
        load_player_icons();
        ui_update_state();
    });
}

void Application::save_players_from_remote() {
    const std::string body =
        online::fetch_body(media::live_server_base_url() + catalogue_path,
                           fetch_options(m_network_cancellation, max_catalogue_size), "application/json");
    // Checked whole before it is kept: a file that later fails to load would hide the good catalogue
    // on every start.
    const auto catalogue = read_players_catalogue(body);
    // A throwaway manager shows whether the catalogue registers, without touching the live
    // registry.
    PlayerManager scratch;
    if (!register_players(scratch, catalogue)) {
        throw util::exception("Invalid players catalogue");
    }
    try {
        // This is the same players.json that load_players reads; the atomic write means a reader
        // never sees a half-written file.
        Config::write_file_atomically(get_assets_dir(true) / "players.json", body);
    } catch (const std::exception&) {
        throw util::exception("Failed to write players asset");
    }
}

void Application::save_player_icons_from_remote() {
    const auto assets = get_assets_dir(true);
    std::set<std::string> kept;
    std::vector<std::string> updated;
    for (const auto& player : m_players->players()) {
        // Returning here also skips the deletion pass, so nothing is deleted after an interrupted
        // loop.
        if (m_network_cancellation->cancelled()) {
            return;
        }
        // Players skipped here are never added to kept, so any .ico file they had is deleted
        // below.
        if (!player->tray_menu_icon_url || !is_valid_player_id(player->id)) {
            continue;
        }
        if (!player->tray_menu_icon_md5) {
            logging::warning() << "Player " << player->id
                               << " does not have a checksum for the tray menu icon";
        }
        const std::string name = player->id + ".ico";
        // Each file name goes into kept before its download, so a failed download leaves any
        // existing file in place.
        kept.insert(name);
        const auto file = assets / name;
        std::error_code error;
        // A file is skipped only when a checksum is given, the file exists and the hashes match. A
        // player without a checksum gets its icon fetched on every update.
        if (player->tray_menu_icon_md5 && std::filesystem::exists(file, error) &&
            file_md5(file) == *player->tray_menu_icon_md5) {
            continue;
        }
        if (save_player_icon_from_remote(*player->tray_menu_icon_url, file, player->tray_menu_icon_md5)) {
            updated.push_back(name);
        }
    }
    if (!updated.empty()) {
        logging::info() << "Updated player icons: " << joined(updated);
    }

    std::vector<std::string> deleted;
    // This iterator throws on error, and the exception propagates to update_players, which logs it
    // as an icon update failure.
    for (const auto& entry : std::filesystem::directory_iterator(assets)) {
        const auto& path = entry.path();
        std::error_code error;
        // Only regular .ico files that no player kept are removed; for example, a stale "old.ico"
        // goes, while players.json is never touched.
        if (!entry.is_regular_file(error) || path.extension() != ".ico" ||
            kept.contains(path.filename().string())) {
            continue;
        }
        try {
            if (std::filesystem::remove(path)) {
                deleted.push_back(path.filename().string());
            }
        } catch (const std::exception& e) {
            logging::error() << "Failed to delete file " << path.string() << ": " << e.what();
        }
    }
    if (!deleted.empty()) {
        logging::info() << "Deleted old icons: " << joined(deleted);
    }
}

bool Application::save_player_icon_from_remote(const std::string& url, const std::filesystem::path& file,
                                               const std::optional<std::string>& md5) {
    std::string bytes;
    try {
        bytes =
            online::fetch_body(url, fetch_options(m_network_cancellation, max_icon_size), icon_content_type);
        // A checksum mismatch is thrown inside the same try as the fetch, so it is logged like a
        // fetch error and the existing file stays as it was.
        if (md5 && md5_hex(QByteArray::fromStdString(bytes)) != *md5) {
            throw util::exception("Checksum mismatch");
        }
    } catch (const std::exception& e) {
        logging::error() << "Failed to retrieve remote icon asset " << url << ": " << e.what();
        return false;
    }
    try {
        Config::write_file_atomically(file, bytes);
    } catch (const std::exception&) {
        std::error_code error;
        // The error_code overload keeps a failed cleanup from throwing out of this handler.
        std::filesystem::remove(file, error);
        logging::error() << "Failed to write player icon file: " << file.string();
        return false;
    }
    return true;
}
