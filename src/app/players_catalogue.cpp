/*
 * Loads the player catalogue and the player icons. load_players reads the local copy in the assets
 * directory and falls back to the embedded catalogue when that file is missing, unreadable or
 * rejected by set_players. set_players parses the text and registers it into the player manager
 * under the settings lock. load_player_icons adds icons only for players without one, preferring a
 * downloaded file over the bundled resource.
 */
#include "config/players_catalogue.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>

#include "app/application.h"
#include "util/logging.h"

namespace {

constexpr const char* local_catalogue_name = "players.json";

std::filesystem::path player_icon_path(const std::string& id) {
    // get_assets_dir(true) creates the directory if needed, so a failure to create it ends in
    // qFatal.
    return Application::get_assets_dir(true) / (id + ".ico");
}

} // namespace

std::filesystem::path Application::get_assets_dir(bool create) {
    const auto path = get_data_dir() / "assets";
    // With create false, the path is returned without touching the disk. mkpath also succeeds when
    // the directory already exists.
    if (create && !QDir().mkpath(QString::fromStdString(path.string()))) {
        qFatal("Cannot create assets directory in app data directory");
    }
    return path;
}

void Application::load_players(bool from_resource) {
    logging::info() << "Loading players from " << (from_resource ? "application resources" : "local assets");
    QString path = QString::fromUtf8(EMBEDDED_PLAYERS_CATALOGUE);
    if (!from_resource) {
        const auto local = get_assets_dir(true) / local_catalogue_name;
        std::error_code error;
        // An error while checking counts as missing, because this overload of exists returns false
        // on error.
        if (!std::filesystem::exists(local, error)) {
            logging::info() << "Local players asset not found, loading players from application resources";
            load_players(true);
            return;
        }
        path = QString::fromStdString(local.string());
    }

    bool loaded = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logging::error() << "Failed to read " << (from_resource ? "resource" : "local")
                         << " player asset: " << file.errorString().toStdString();
    } else {
        const QByteArray content = file.readAll();
        // A device error after a successful open is checked separately, so content from a failed
        // read is not parsed.
        if (file.error() != QFileDevice::NoError) {
            logging::error() << "Failed to read " << (from_resource ? "resource" : "local")
                             << " player asset: " << file.errorString().toStdString();
        } else {
            loaded = set_players(content.toStdString());
        }
    }
    // The fallback goes only one level deep: with from_resource true, neither branch recurses,
    // even if the embedded catalogue also fails.
    if (!from_resource && !loaded) {
        load_players(true);
    }
}

bool Application::set_players(const std::string& text) {
    PlayersCatalogue catalogue;
    try {
        catalogue = read_players_catalogue(text);
    } catch (const std::exception& e) {
        logging::error() << "Failed to parse players JSON: " << e.what();
        return false;
    }
    // The sharing policy reads the registry on the loop thread under the settings' lock.
    std::lock_guard lock(m_settings->mutex());
    // The return value is whether registration succeeded; load_players uses it to decide on the
    // fallback.
    return register_players(*m_players, catalogue);
}

void Application::load_player_icons() {
    for (const auto& player : m_players->players()) {
        // Players already in the map keep their icon; only players without an entry are loaded.
        if (m_player_icons->contains(player->id)) {
            continue;
        }
        QImage image(QString::fromStdString(player_icon_path(player->id).string()));
        if (image.isNull()) {
            // The fallback is the bundled resource ":players/<id>.ico". A player with neither file
            // gets no map entry.
            image = QImage(QString::fromStdString(":players/" + player->id + ".ico"));
        }
        if (!image.isNull()) {
            m_player_icons->emplace(player->id, std::make_shared<QIcon>(QPixmap::fromImage(image)));
        }
    }
}
