#pragma once

#include <optional>
#include <string>
#include <vector>

// The few calls into the operating system that the application core and the interface need:
// locale, preferred languages, the Automation privacy pane, activation and process type.
namespace util::mac {

// The current locale's country code, absent when the locale has no region. Any thread.
std::optional<std::string> iso_alpa2_country_code();
// The preferred localizations, most preferred first, never an empty text. Any thread.
std::vector<std::string> country_language_codes();
// For example "en_US". Any thread.
std::string locale_identifier();

// Opens the Automation privacy settings where the system has them; otherwise says so in the log.
// Any thread.
void open_automation_system_preferences();

// Main thread; none of them reports failure.
void activate_app();
void deactivate_app();
bool is_app_activated();
// A regular application with a Dock icon while one of its windows is open, else a menu-bar agent.
void to_foreground_application();
void to_background_application();

} // namespace util::mac
