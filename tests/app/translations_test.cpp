/*
 * Checks how the application picks and installs its interface translation: first from the language
 * in settings.json, else from an overridden list of system languages. Each case rebuilds the
 * fixture and the application through load. A known source text is looked up to see whether a
 * translation took effect. Two further tests check that each bundled language code has a loadable
 * translation resource, and that the layout direction follows the configured language.
 */
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QGuiApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "platform/system_info.h"

namespace {

using test::app::ApplicationTest;
using test::app::read_data_file;
using test::app::settings_json;
using test::app::write_data_file;

// The result shows which translator, if any, is installed at the moment of the call.
QString exit_text() {
    return QCoreApplication::translate("Application", "Exit", "button: close the application");
}

class TranslationsTest : public ApplicationTest {
protected:
    void TearDown() override {
        ApplicationTest::TearDown();
        // The override outlives the application, so it is cleared after the base teardown;
        // otherwise a later test would still see this test's system languages.
        platform::system_info::set_preferred_languages(std::nullopt);
    }

    // Each call restarts the fixture with SetUp, so one test can run many cases. Settings are
    // loaded before the translations, so a configured language is there to be read. An absent
    // configured value writes settings without a "language" key.
    void load(const std::optional<std::string>& configured, std::vector<std::string> system) {
        SetUp();
        platform::system_info::set_preferred_languages(std::move(system));
        write_data_file("settings.json",
                        settings_json(configured ? R"("language": ")" + *configured + "\"" : std::string()));
        make_app();
        app->settings_manager()->load();
        app->load_players(true);
        app->load_translations();
    }
};

TEST_F(TranslationsTest, TheConfiguredLanguageElseTheSystemsDecides) {
    struct Case {
        const char* name;
        std::optional<std::string> configured;
        std::vector<std::string> system;
        std::string language; // of the translation; empty: none
        bool installed;
        nlohmann::json stored; // "language" in settings.json afterwards
    };
    const Case cases[] = {
        {"configured German", "de", {"fr"}, "de", true, "de"},
        {"configured English: nothing to install, the system not asked", "en", {"de"}, "en", false, "en"},
        {"not bundled: dropped, the system decides", "xx", {"de"}, "de", true, nullptr},
        {"a file but not in the table: dropped", "th", {"fr"}, "fr", true, nullptr},
        {"the same as a system language", std::nullopt, {"th"}, "th", true, nullptr},
        {"a region falls back to its language", std::nullopt, {"fr-CA"}, "fr", true, nullptr},
        {"English first: installed nothing, nothing else tried",
         std::nullopt,
         {"en-GB", "de"},
         "en",
         false,
         nullptr},
        {"a region of which no file exists", std::nullopt, {"zh-HK"}, "", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.configured, c.system);
        EXPECT_EQ(app->ui_language().toStdString(), c.language);
        // Only the German translation is checked by its text. In every other case, including the
        // installed French and Thai ones, the lookup must still give the source text.
        EXPECT_EQ(exit_text() == "Beenden", c.installed && c.language == "de");
        EXPECT_EQ(exit_text() != "Exit", c.installed && c.language == "de");
        const auto settings = nlohmann::json::parse(read_data_file("settings.json"));
        // A missing key is compared as JSON null, so nullptr in the table means the value is
        // absent from the file afterwards.
        EXPECT_EQ(settings.contains("language") ? settings["language"] : nlohmann::json(), c.stored);
        if (c.language.empty()) {
            EXPECT_THAT(log(), testing::HasSubstr("WARNING Failed to load system language translations: \n"));
        }
        app.reset();
        EXPECT_EQ(exit_text(), "Exit") << "the translation goes with its application";
    }
}

TEST_F(TranslationsTest, EveryBundledLanguageHasItsFile) {
    for (const char* code : {"en",    "de", "af", "zh-TW", "hr",    "nl", "id", "it", "pl", "es", "fr",
                             "ko",    "ru", "uk", "ja",    "sk",    "vi", "hu", "fi", "ro", "cs", "ar",
                             "pt-PT", "he", "be", "tr",    "zh-CN", "th", "sr", "bg", "bs"}) {
        QTranslator translator;
        // QTranslator::load tries the ".qm" suffix itself, so each code needs a compiled file with
        // that prefix under the ":/translations" resource directory.
        EXPECT_TRUE(translator.load(QString("corvala_") + code, ":/translations")) << code;
    }
}

TEST_F(ApplicationTest, ArabicAndHebrewRunRightToLeft) {
    for (const auto& [language, direction] :
         {std::pair{"ar", Qt::RightToLeft}, std::pair{"de", Qt::LeftToRight},
          std::pair{"he", Qt::RightToLeft}, std::pair{"en", Qt::LeftToRight}}) {
        // Each language gets a fresh fixture and application; the layout direction is
        // application-wide, so app is reset before the next language sets its own.
        SetUp();
        write_data_file("settings.json", settings_json(std::string(R"("language": ")") + language +
                                                       R"(", "advanced": {"media_detection": "none"})"));
        make_app();
        run_app();
        EXPECT_EQ(QGuiApplication::layoutDirection(), direction) << language;
        app.reset();
    }
}

} // namespace
