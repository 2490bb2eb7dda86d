/*
 * Checks the Application's start and end through the fixture: argument logging, log trimming, the
 * first-start documents, the saved presence switch and signal handling. Tests with several cases
 * call SetUp themselves and reset app after each, so every case starts on an empty data directory.
 */
#include <csignal>
#include <filesystem>
#include <string>

#include <QAction>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "ui/tray_menu.h"

namespace {

using test::app::ApplicationTest;
using test::app::data_dir;
using test::app::settings_json;
using test::app::write_data_file;
using testing::HasSubstr;
using testing::Not;

TEST_F(ApplicationTest, ArgumentsAreLoggedAndChangeNothing) {
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    const Case cases[] = {
        {{"-v"}, "ERROR Invalid argument: -v\n"},
        {{"--version", "now"}, "ERROR Invalid arguments: --version now\n"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        // Empties the data directory so the log read below holds only this case's lines.
        SetUp();
        make_app(c.arguments);
        const auto text = log();
        if (c.line.empty()) {
            EXPECT_THAT(text, Not(HasSubstr("Invalid argument")));
        } else {
            EXPECT_THAT(text, HasSubstr(c.line));
        }
        EXPECT_THAT(text, HasSubstr("INFO Application startup, version 2.3.2"));
        app.reset();
    }
}

TEST_F(ApplicationTest, TheLogKeepsItsLastLinesAndNotWhereItIs) {
    std::string old_lines;
    for (int i = 0; i < 300; ++i) {
        old_lines += "2024-01-01T00:00:00Z INFO old line " + std::to_string(i) + "\n";
    }
    write_data_file("presence.log", old_lines);
    make_app();
    const auto text = log();
    EXPECT_THAT(text, Not(HasSubstr("old line 43\n")));
    EXPECT_THAT(text, testing::StartsWith("2024-01-01T00:00:00Z INFO old line 44\n"));
    EXPECT_THAT(text, HasSubstr("old line 299\n"));
    EXPECT_THAT(text, Not(HasSubstr("Writing logs to file")));
    // The data directory grants its owner all rights and no one else any.
    const auto permissions = std::filesystem::status(data_dir()).permissions();
    EXPECT_EQ(permissions & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}

TEST_F(ApplicationTest, AFirstStartWritesBothDocuments) {
    // The default condition holds on the first turn, so the loop ends at once with 0.
    EXPECT_EQ(run_app(), 0);
    const auto stats = nlohmann::json::parse(test::app::read_data_file("stats.json"));
    EXPECT_EQ(stats["last_used_version"], "2.3.2");
    EXPECT_TRUE(stats["application_install_time"].is_string());
    EXPECT_EQ(nlohmann::json::parse(test::app::read_data_file("settings.json"))["version"], 1);
    EXPECT_TRUE(app->first_start());
    EXPECT_TRUE(app->new_version_launched());
    const auto text = log();
    EXPECT_THAT(text, HasSubstr("INFO Config file does not exist, using default config"));
    EXPECT_THAT(text, Not(HasSubstr("Failed to load config")));
    EXPECT_THAT(text, HasSubstr("INFO Application exiting"));
    EXPECT_THAT(text, testing::EndsWith("INFO Application exit\n"));
}

TEST_F(ApplicationTest, TheSavedPresenceSwitchDecidesBeforeTheFirstRun) {
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        SetUp();
        write_data_file("settings.json",
                        settings_json(std::string(R"("enabled": )") + (enabled ? "true" : "false") +
                                      R"(, "advanced": {"media_detection": "none"})"));
        make_app();
        run_app();
        EXPECT_EQ(app->presence_enabled(), enabled);
        const auto text = log();
        EXPECT_EQ(text.find("INFO Discord: Enabled") != std::string::npos, enabled);
        // find equal to rfind means the line appears at most once.
        EXPECT_EQ(text.find("INFO Discord: Enabled"), text.rfind("INFO Discord: Enabled")) << "enabled once";
        EXPECT_EQ(app->tray_menu()->presence_action()->text().toStdString(),
                  enabled ? "Presence is enabled" : "Presence disabled");
        EXPECT_EQ(app->tray_menu()->presence_action()->isChecked(), enabled);
        app.reset();
    }
}

TEST_F(ApplicationTest, SignalsEndTheProgramAsQuitDoesOrReloadIt) {
    struct Case {
        int signal;
        int exit_code;
    };
    // SIGTERM, SIGINT and SIGHUP end the run with 0; SIGUSR1 ends it with 1234.
    for (const auto& c : {Case{SIGTERM, 0}, Case{SIGINT, 0}, Case{SIGHUP, 0}, Case{SIGUSR1, 1234}}) {
        SCOPED_TRACE(c.signal);
        SetUp();
        write_data_file("settings.json", settings_json(R"("advanced": {"media_detection": "none"})"));
        make_app();
        // The signal is raised only on the first turn. The condition never holds, so only the
        // signal can end the loop.
        bool sent = false;
        EXPECT_EQ(run_app([&] {
                      if (!sent) {
                          sent = true;
                          std::raise(c.signal);
                      }
                      return false;
                  }),
                  c.exit_code);
        const auto text = log();
        EXPECT_THAT(text, HasSubstr("INFO Application exiting"));
        EXPECT_THAT(text, HasSubstr("INFO Application exit\n"));
        EXPECT_TRUE(std::filesystem::exists(data_dir() / "stats.json"));
        app.reset();
    }
}

TEST_F(ApplicationTest, ASignalBeforeTheEventLoopEndsItAsSoonAsItRuns) {
    write_data_file("settings.json", settings_json(R"("advanced": {"media_detection": "none"})"));
    make_app();
    // Raised before run(); the exit takes effect once the event loop starts, and 15 is SIGTERM's
    // number on Linux.
    std::raise(SIGTERM);
    EXPECT_EQ(run_app([] { return false; }), 0);
    EXPECT_THAT(log(), HasSubstr("INFO Exit requested by signal 15"));
}

} // namespace
