#pragma once

#include <optional>
#include <string>
#include <vector>

// Stand-in for the operating system's own answers about itself. The values come from the host
// (Qt's view of the locale) unless a test sets them.
namespace platform::system_info {

struct OsVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;

    friend auto operator<=>(const OsVersion&, const OsVersion&) = default;
};

// The version of the macOS release this process pretends to run on. By default a current release,
// so that the code paths meant for current systems are taken. Any thread.
OsVersion os_version();
void set_os_version(OsVersion version);

// Identifier of the current locale, for example "en_US". Any thread.
std::string locale_identifier();
// The current locale's country code, absent when the locale has no region. Any thread.
std::optional<std::string> locale_country_code();
// The user's preferred UI languages, most preferred first; never holds an empty text. Any thread.
std::vector<std::string> preferred_languages();

// Replace the host's locale identifier (and with it the country) or its preferred languages, as a
// user could on a Mac; absent gives the host's answers back. Any thread.
void set_locale_identifier(std::optional<std::string> identifier);
void set_preferred_languages(std::optional<std::vector<std::string>> languages);

} // namespace platform::system_info
