/*
 * Checks the macOS helpers in util::mac against values the tests inject through
 * platform::system_info and platform::app_activation. It covers locale and country parsing,
 * preferred languages, the Automation settings pane and app activation. Each test sets only the
 * platform values it needs, and the fixture's TearDown puts them back.
 */
#include <gtest/gtest.h>

#include "platform/app_activation.h"
#include "platform/system_info.h"
#include "support/log_capture.h"
#include "util/mac/system_helpers.h"

namespace {

class MacSystemHelpers : public ::testing::Test {
protected:
    // Clears both overrides the tests may set and returns to the background process type, so a
    // locale, language list or foreground state from one test never reaches the next.
    void TearDown() override {
        platform::system_info::set_locale_identifier(std::nullopt);
        platform::system_info::set_preferred_languages(std::nullopt);
        util::mac::to_background_application();
    }
};

TEST_F(MacSystemHelpers, LocaleAndCountry) {
    // The country is the region subtag after the language and any script: "zh_Hant_TW" skips
    // "Hant" and gives "TW", "es_419" keeps the numeric region, "pt-BR" shows a hyphen is read
    // like an underscore, and a bare language such as "de" has no country.
    const struct {
        const char* identifier;
        std::optional<std::string> country;
    } cases[] = {
        {"en_US", "US"}, {"de", std::nullopt}, {"zh_Hant_TW", "TW"}, {"es_419", "419"}, {"pt-BR", "BR"},
    };
    for (const auto& c : cases) {
        platform::system_info::set_locale_identifier(c.identifier);
        EXPECT_EQ(util::mac::locale_identifier(), c.identifier);
        EXPECT_EQ(util::mac::iso_alpa2_country_code(), c.country) << c.identifier;
    }
}

TEST_F(MacSystemHelpers, PreferredLanguagesNeverHoldAnEmptyText) {
    // The empty entry in the middle is dropped while the order of the others is kept.
    platform::system_info::set_preferred_languages(std::vector<std::string>{"de", "", "en"});
    EXPECT_EQ(util::mac::country_language_codes(), (std::vector<std::string>{"de", "en"}));
    // With the override cleared, the list comes from the system, and the same no-empty-text rule
    // must hold there.
    platform::system_info::set_preferred_languages(std::nullopt);
    for (const auto& language : util::mac::country_language_codes()) {
        EXPECT_FALSE(language.empty());
    }
}

TEST_F(MacSystemHelpers, AutomationPaneIsAbsentAndSaysSo) {
    test::LogCapture log;
    util::mac::open_automation_system_preferences();
    // Exactly one log line: the helper reports the missing pane once and does not open anything
    // else.
    EXPECT_EQ(log.count("Mac: This system has no Automation privacy settings to open"), 1);
}

TEST_F(MacSystemHelpers, ActivationWithoutWindowsChangesNothingButTheProcessType) {
    // The test process has no windows, so activating leaves is_app_activated false. Only the
    // process type switches, between Foreground and UiElement.
    util::mac::activate_app();
    EXPECT_FALSE(util::mac::is_app_activated());
    util::mac::deactivate_app();
    EXPECT_FALSE(util::mac::is_app_activated());

    util::mac::to_foreground_application();
    EXPECT_EQ(platform::app_activation::process_type(), platform::app_activation::ProcessType::Foreground);
    util::mac::to_background_application();
    EXPECT_EQ(platform::app_activation::process_type(), platform::app_activation::ProcessType::UiElement);
}

} // namespace
