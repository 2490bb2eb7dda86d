#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_fixture.h"

namespace {

using test::app::ApplicationTest;
using test::app::data_dir;
using test::app::read_data_file;
using test::app::settings_json;
using test::app::write_data_file;
using testing::HasSubstr;
using testing::Not;

const std::string no_origin = R"("advanced": {"media_detection": "none"})";

TEST_F(ApplicationTest, ABrokenDocumentIsMovedAsideAndWrittenAnew) {
    write_data_file("settings.json", "{ not json");
    write_data_file("stats.json", R"({"version": 1, "last_used_version": 12})");
    run_app();

    EXPECT_EQ(read_data_file("settings.json.bak"), "{ not json");
    EXPECT_EQ(read_data_file("stats.json.bak"), R"({"version": 1, "last_used_version": 12})");
    const auto settings = nlohmann::json::parse(read_data_file("settings.json"));
    EXPECT_EQ(settings["version"], 1);
    EXPECT_EQ(settings["enabled"], true);
    EXPECT_EQ(nlohmann::json::parse(read_data_file("stats.json"))["last_used_version"], "2.3.2");
    const auto text = log();
    EXPECT_THAT(text, HasSubstr("ERROR Failed to load config: "));
    EXPECT_THAT(text, HasSubstr("WARNING Backup of settings file saved to: " +
                                (data_dir() / "settings.json.bak").string() + "\n"));
    EXPECT_THAT(text, HasSubstr("WARNING Backup of settings file saved to: " +
                                (data_dir() / "stats.json.bak").string() + "\n"));
}

TEST_F(ApplicationTest, EveryBrokenStartKeepsItsOwnBackup) {
    using namespace std::string_literals;
    // The second holds a whole document, then a NUL and more, which the next save would cut off.
    const std::string first = "{ not json";
    const std::string second = R"({"version": 1, "language": "de"})"s + "\0"s + "the rest";
    for (const auto& broken : {first, second}) {
        write_data_file("settings.json", broken);
        write_data_file("stats.json", broken);
        run_app();
        app.reset();
    }
    for (const std::string name : {"settings.json", "stats.json"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_data_file(name + ".bak"), first);
        EXPECT_EQ(read_data_file(name + ".1.bak"), second);
        EXPECT_EQ(nlohmann::json::parse(read_data_file(name))["version"], 1) << "written anew";
    }
    const auto text = log();
    EXPECT_THAT(text, HasSubstr("ERROR Failed to load config: the document holds a NUL byte\n"));
    EXPECT_THAT(text, HasSubstr("WARNING Backup of settings file saved to: " +
                                (data_dir() / "settings.json.1.bak").string() + "\n"));
    EXPECT_THAT(text, HasSubstr("WARNING Backup of settings file saved to: " +
                                (data_dir() / "stats.json.1.bak").string() + "\n"));
}

TEST_F(ApplicationTest, ABrokenDocumentThatCannotBeMovedAsideIsNeverWrittenOver) {
    // Folders (not empty) hold every backup name: the file cannot go to any of them.
    write_data_file("settings.json.bak/keep", "x");
    for (int i = 1; i <= 9; ++i) {
        write_data_file("settings.json." + std::to_string(i) + ".bak/keep", "x");
    }
    const std::string broken = R"({"version": 1, "enabled": false, "presence": )";
    write_data_file("settings.json", broken);
    run_app();
    // Start-up saves the settings several times (migration, clean-up, catalogue): none touches the file.
    app->save_settings();
    EXPECT_EQ(read_data_file("settings.json"), broken);
    EXPECT_TRUE(app->presence_enabled()) << "the defaults are in force";
    const auto text = log();
    EXPECT_THAT(text, HasSubstr("ERROR Failed to save backup of bad settings file: "));
    EXPECT_THAT(text, HasSubstr("is left as it is and is not saved in this run"));
    EXPECT_THAT(text, Not(HasSubstr("Backup of settings file saved to")));
}

TEST_F(ApplicationTest, TheVersionOfThePreviousRunIsTracked) {
    struct Case {
        std::string stored;
        bool new_version;
        bool parse_error;
    };
    const Case cases[] = {
        {"2.3.1", true, false},        {"2.3.2", false, false}, {"2.4.0", false, false},
        {"2.3.2-beta.1", true, false}, {"v2.3.1", false, true}, {"0.0.0", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        SetUp();
        write_data_file("settings.json", settings_json(no_origin));
        write_data_file("stats.json",
                        R"({"version": 1, "application_install_time": "2024-01-01T00:00:00.000000Z",)"
                        R"( "last_used_version": ")" +
                            c.stored + R"("})");
        run_app();
        EXPECT_EQ(app->new_version_launched(), c.new_version);
        EXPECT_EQ(app->last_used_version().has_value(), !c.parse_error);
        EXPECT_FALSE(app->first_start());
        EXPECT_EQ(log().find("ERROR Failed to parse last used version: ") != std::string::npos,
                  c.parse_error);
        EXPECT_EQ(nlohmann::json::parse(read_data_file("stats.json"))["last_used_version"], "2.3.2");
        app.reset();
    }
}

TEST_F(ApplicationTest, MusicBrainzIsSwitchedOffOnce) {
    write_data_file("settings.json",
                    settings_json(R"("external_services": {"musicbrainz": true}, )" + no_origin));
    run_app();
    EXPECT_EQ(nlohmann::json::parse(read_data_file("settings.json"))["external_services"]["musicbrainz"],
              false);
    EXPECT_EQ(nlohmann::json::parse(read_data_file("stats.json"))["musicbrainz_disabled"], true);
    app.reset();

    // The user switches it on again: it stays on.
    auto settings = nlohmann::json::parse(read_data_file("settings.json"));
    settings["external_services"]["musicbrainz"] = true;
    write_data_file("settings.json", settings.dump());
    run_app();
    EXPECT_EQ(nlohmann::json::parse(read_data_file("settings.json"))["external_services"]["musicbrainz"],
              true);
}

TEST_F(ApplicationTest, TheLegacyApplicationIdIsMigratedWhenItIsADiscordApplication) {
    struct Case {
        std::string legacy;
        nlohmann::json default_id; // what settings.json holds afterwards
        bool logged;
    };
    const Case cases[] = {
        {"1100000000000000001", nullptr, false},
        {"1100000000000000002", nullptr, false},
        {"1999999999999999999", "1999999999999999999", false},
        {"my own app", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.legacy);
        SetUp();
        write_data_file("settings.json",
                        settings_json(R"("application_id": ")" + c.legacy + R"(", )" + no_origin));
        run_app();
        const auto settings = nlohmann::json::parse(read_data_file("settings.json"));
        EXPECT_EQ(settings["default_discord_application_id"], c.default_id);
        EXPECT_FALSE(settings.contains("application_id"));
        EXPECT_EQ(log().find("WARNING Settings: Ignoring the legacy Discord application id") !=
                      std::string::npos,
                  c.logged);
        app.reset();
    }
}

} // namespace
