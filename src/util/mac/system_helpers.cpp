/*
 * Forwards locale, language and activation queries to the platform layer and adds only light
 * filtering to their results. An empty country code becomes absent, and empty language names are
 * dropped. The Automation request writes an info line to the log and does nothing else.
 */
#include "util/mac/system_helpers.h"

#include "platform/app_activation.h"
#include "platform/system_info.h"
#include "util/logging.h"

namespace util::mac {

std::optional<std::string> iso_alpa2_country_code() {
    auto code = platform::system_info::locale_country_code();
    // A present but empty code becomes absent, so callers see one form for a locale without a
    // region; an absent code passes through as it is.
    if (code && code->empty()) {
        return std::nullopt;
    }
    return code;
}

std::vector<std::string> country_language_codes() {
    std::vector<std::string> result;
    for (auto& language : platform::system_info::preferred_languages()) {
        // Only non-empty names are kept, and they keep the platform's order, most preferred first.
        if (!language.empty()) {
            result.push_back(std::move(language));
        }
    }
    return result;
}

std::string locale_identifier() {
    return platform::system_info::locale_identifier();
}

void open_automation_system_preferences() {
    logging::info() << "Mac: This system has no Automation privacy settings to open";
}

void activate_app() {
    platform::app_activation::activate();
}

void deactivate_app() {
    platform::app_activation::deactivate();
}

bool is_app_activated() {
    return platform::app_activation::is_active();
}

void to_foreground_application() {
    platform::app_activation::transform_process(platform::app_activation::ProcessType::Foreground);
}

void to_background_application() {
    platform::app_activation::transform_process(platform::app_activation::ProcessType::UiElement);
}

} // namespace util::mac
