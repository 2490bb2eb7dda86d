/*
 * Copies the time-zone database bundled in the resources into the data directory and checks that
 * the date library can determine the current zone. Success is reported through m_tzdata_installed,
 * which stays false unless every step works. The bundled version file decides the work. With a
 * matching copy on disk, only missing files are copied; with a different or missing one, the
 * directory is wiped and everything is copied again.
 */
#include <date/tz.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include "app/application.h"
#include "util/logging.h"

namespace {

constexpr const char* embedded_tzdata = ":/tzdata";

// The whole content, empty when the file cannot be opened or read.
QByteArray read_whole(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QByteArray content = file.readAll();
    // A read error discards any partial content, so only complete files are compared.
    return file.error() == QFileDevice::NoError ? content : QByteArray();
}

} // namespace

void Application::init_tzdata() {
    // Reset first, so any early return leaves the flag false.
    m_tzdata_installed->exchange(false);
    const QString target = QString::fromStdString((get_data_dir() / "tzdata").string());
    const QByteArray version = read_whole(QString(embedded_tzdata) + "/version");
    if (version.isEmpty()) {
        logging::error() << "Failed read tzdata version from resources";
        return;
    }
    // Byte-for-byte comparison; an unreadable target version reads as empty and so never matches.
    const bool up_to_date = read_whole(target + "/version") == version;
    if (!up_to_date && QDir(target).exists() && !QDir(target).removeRecursively()) {
        logging::error() << "Failed to clear tzdata directory before initialization";
        return;
    }
    if (!QDir().mkpath(target)) {
        logging::error() << "Failed to create tzdata directory";
        return;
    }

    bool copied = false;
    const auto names = QDir(embedded_tzdata).entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const auto& name : names) {
        const QString destination = target + "/" + name;
        // Example: the versions match and one file was deleted, so only that file is copied and
        // the version is logged.
        if (up_to_date && QFile::exists(destination)) {
            continue;
        }
        if (QFileInfo::exists(destination) && !QFile::remove(destination)) {
            logging::error() << "Failed to remove tzdata file: " << destination.toStdString();
            return;
        }
        if (!QFile::copy(QString(embedded_tzdata) + "/" + name, destination)) {
            logging::error() << "Failed to copy tzdata file " << name.toStdString() << ": "
                             << destination.toStdString();
            return;
        }
        // Resource files come read-only; the next release replaces them.
        QFile::setPermissions(destination, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        copied = true;
    }

    // This system's date library reads the operating system's time-zone database: what it needs
    // is a current zone it can determine.
    try {
        date::current_zone();
    } catch (const std::exception& e) {
        logging::error() << "Initializing tzdata failed: " << e.what();
        return;
    }
    if (copied) {
        logging::info() << "Initialized tzdata to version " << version.trimmed().toStdString();
    }
    m_tzdata_installed->exchange(true);
}
