#include "platform/system_info.h"

#include <mutex>

#include <QLocale>

namespace platform::system_info {

namespace {

std::mutex version_mutex;
OsVersion current_version{15, 5, 0};

} // namespace

OsVersion os_version()
{
    std::lock_guard lock(version_mutex);
    return current_version;
}

void set_os_version(OsVersion version)
{
    std::lock_guard lock(version_mutex);
    current_version = version;
}

std::string locale_identifier()
{
    return QLocale::system().name().toStdString();
}

std::optional<std::string> locale_country_code()
{
    const QLocale locale = QLocale::system();
    if (locale.territory() == QLocale::AnyTerritory) {
        return std::nullopt;
    }
    std::string code = QLocale::territoryToCode(locale.territory()).toStdString();
    if (code.empty()) {
        return std::nullopt;
    }
    return code;
}

std::vector<std::string> preferred_languages()
{
    std::vector<std::string> result;
    for (const QString& language : QLocale::system().uiLanguages()) {
        if (!language.isEmpty()) {
            result.push_back(language.toStdString());
        }
    }
    return result;
}

} // namespace platform::system_info
