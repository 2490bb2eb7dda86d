/*
 * Answers the system's questions about its version, locale and languages, each from a test's
 * override when one is set and otherwise from Qt's system locale. One mutex guards the version and
 * both overrides; the locale and language getters read their override under it and release it
 * before asking Qt.
 */
#include "platform/system_info.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <QLocale>

namespace platform::system_info {

namespace {

std::mutex state_mutex;
OsVersion current_version{15, 5, 0};
std::optional<std::string> locale_override;
std::optional<std::vector<std::string>> languages_override;

// The region of an identifier such as "en_US", "zh_Hant_TW" or "es_419": its last part when that
// is two letters or three digits and follows the language.
std::optional<std::string> region_of(const std::string& identifier) {
    // Needs a language before the separator: "_US" and "en" give no region, while in "zh_Hant_TW"
    // the last separator leaves "TW".
    const auto separator = identifier.find_last_of("_-");
    if (separator == std::string::npos || separator == 0) {
        return std::nullopt;
    }
    std::string region = identifier.substr(separator + 1);
    // Drops an encoding or modifier suffix, so "en_US.UTF-8" gives "US".
    const auto dot = region.find_first_of(".@");
    if (dot != std::string::npos) {
        region.erase(dot);
    }
    const auto all = [&](auto predicate) {
        return std::all_of(region.begin(), region.end(),
                           [&](char c) { return predicate(static_cast<unsigned char>(c)) != 0; });
    };
    // "es_419" keeps "419", "en_us" gives "US", and "zh_Hant" gives nothing because "Hant" has
    // four letters.
    if ((region.size() == 2 && all(::isalpha)) || (region.size() == 3 && all(::isdigit))) {
        std::transform(region.begin(), region.end(), region.begin(),
                       [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
        return region;
    }
    return std::nullopt;
}

} // namespace

OsVersion os_version() {
    std::lock_guard lock(state_mutex);
    return current_version;
}

void set_os_version(OsVersion version) {
    std::lock_guard lock(state_mutex);
    current_version = version;
}

std::string locale_identifier() {
    {
        std::lock_guard lock(state_mutex);
        if (locale_override) {
            return *locale_override;
        }
    }
    return QLocale::system().name().toStdString();
}

std::optional<std::string> locale_country_code() {
    {
        std::lock_guard lock(state_mutex);
        if (locale_override) {
            // An overriding identifier without a region gives no country; the host's territory is
            // not consulted then.
            return region_of(*locale_override);
        }
    }
    const QLocale locale = QLocale::system();
    // A locale with no territory, or one whose code comes back empty, gives no country.
    if (locale.territory() == QLocale::AnyTerritory) {
        return std::nullopt;
    }
    std::string code = QLocale::territoryToCode(locale.territory()).toStdString();
    if (code.empty()) {
        return std::nullopt;
    }
    return code;
}

std::vector<std::string> preferred_languages() {
    std::vector<std::string> result;
    {
        std::lock_guard lock(state_mutex);
        if (languages_override) {
            // Empty entries are dropped, and an empty override list gives no languages at all
            // rather than the host's.
            for (const auto& language : *languages_override) {
                if (!language.empty()) {
                    result.push_back(language);
                }
            }
            return result;
        }
    }
    for (const QString& language : QLocale::system().uiLanguages()) {
        if (!language.isEmpty()) {
            result.push_back(language.toStdString());
        }
    }
    return result;
}

void set_locale_identifier(std::optional<std::string> identifier) {
    std::lock_guard lock(state_mutex);
    locale_override = std::move(identifier);
}

void set_preferred_languages(std::optional<std::vector<std::string>> languages) {
    std::lock_guard lock(state_mutex);
    languages_override = std::move(languages);
}

} // namespace platform::system_info
