/*
 * Checks how the application builds its media pipeline from the settings and the platform, running
 * each table of cases through a fresh fixture inside one test body. The first test forces an OS
 * version and a media-detection setting, builds the pipeline, and reads the log to see which of
 * three origin lines was written. The second starts a fake Discord IPC server in the runtime
 * directory and reads the client id from the first handshake frame. Each case calls SetUp again
 * and resets the application before the next case, so no state carries over between cases.
 */
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "definitions/consumers/discord_presence.h"
#include "definitions/hook_ids.h"
#include "platform/system_info.h"
#include "support/discord/fake_discord_server.h"

namespace {

using test::app::ApplicationTest;
using test::app::settings_json;
using test::app::write_data_file;
using testing::HasSubstr;
using testing::Not;
using Detection = SettingsConfigVersion<1>::MediaDetection;

// The three log lines that name the chosen media origin; each case expects at most one of them.
constexpr const char* framework_line = "INFO Using the MediaRemote framework for media detection";
constexpr const char* adapter_line = "INFO Using the MediaRemote adapter for media detection";
constexpr const char* automation_line = "INFO Using AppleScript for media detection";

TEST_F(ApplicationTest, TheSettingsChooseTheMediaOrigin) {
    struct Case {
        const char* name;
        Detection detection;
        platform::system_info::OsVersion os;
        const char* line; // null: none of the three
    };
    const Case cases[] = {
        {"system interfaces on a current system", Detection::SystemInterfaces, {26, 0, 0}, adapter_line},
        {"system interfaces before 15.4", Detection::SystemInterfaces, {15, 3, 0}, framework_line},
        {"automation", Detection::AppleScriptAutomation, {26, 0, 0}, automation_line},
        {"anything else", Detection::None, {26, 0, 0}, nullptr},
    };
    // The machine's real OS version is saved before the cases override it and put back after the
    // loop, so later tests see the real version.
    const auto os = platform::system_info::os_version();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp is called again for each case so every case starts from fresh fixture state before
        // a new application is made.
        SetUp();
        platform::system_info::set_os_version(c.os);
        make_app();
        // The setting is changed in memory after the application is made and before the pipeline
        // is built, so initialize_pipeline reads it without any settings file.
        app->settings_manager()->value().advanced.media_detection = c.detection;
        app->initialize_pipeline();

        ASSERT_NE(app->pipeline(), nullptr);
        EXPECT_NE(app->pipeline()->find_hook(definitions::Consumers::DiscordPresence), nullptr);
        const auto text = log();
        // Comparing presence against c.line == line checks each line both ways: the expected line
        // must appear and the other two must not. For the None case c.line is null, so all three
        // must be absent.
        for (const char* line : {framework_line, adapter_line, automation_line}) {
            EXPECT_EQ(text.find(line) != std::string::npos, c.line == line) << line;
        }
        EXPECT_EQ(app->automation_origin() != nullptr, c.detection == Detection::AppleScriptAutomation);
        // Only the automation origin probes the scripting players, and the two lookups must show
        // up in the log in this order.
        if (c.detection == Detection::AppleScriptAutomation) {
            // Spotify first, then Apple Music (neither is installed here).
            const auto spotify = text.find("no scripting interface: com.spotify.client");
            const auto music = text.find("no scripting interface: com.apple.Music");
            ASSERT_NE(spotify, std::string::npos);
            ASSERT_NE(music, std::string::npos);
            EXPECT_LT(spotify, music);
        }
        app.reset();
    }
    platform::system_info::set_os_version(os);
}

TEST_F(ApplicationTest, TheDiscordClientIsGreetedWithTheUsersOwnApplicationWhenItIsOne) {
    struct Case {
        const char* name;
        std::string setting; // JSON member, empty for none
        std::string client_id;
        bool warned;
    };
    const Case cases[] = {
        {"none set", "", std::string(DEFAULT_DISCORD_APPLICATION_ID), false},
        {"a decimal id", R"("default_discord_application_id": "1999999999999999999", )",
         "1999999999999999999", false},
        {"anything else", R"("default_discord_application_id": "my app", )",
         std::string(DEFAULT_DISCORD_APPLICATION_ID), true},
    };
    // The fake server's socket is put under XDG_RUNTIME_DIR as discord-ipc-0, which is where the
    // application looks for it.
    const std::filesystem::path runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        test::FakeDiscordServer discord(runtime_dir / "discord-ipc-0");
        // c.setting is either empty or a member ending in a comma and a space, so it can go in
        // front of the advanced member and the result is still valid JSON.
        write_data_file("settings.json",
                        settings_json(c.setting + R"("advanced": {"media_detection": "none"})"));
        make_app();
        // The application runs until the fake server has seen at least one handshake.
        run_app([&] { return discord.handshakes() >= 1; });

        ASSERT_GE(discord.frames().size(), 1u);
        // The first frame is the handshake, with opcode 0 and a JSON body that carries the client
        // id. A decimal setting is used as given, while "my app" falls back to the default id and
        // logs the warning.
        const auto handshake = discord.frames().front();
        EXPECT_EQ(handshake.opcode, 0u);
        EXPECT_EQ(handshake.json()["client_id"], c.client_id);
        EXPECT_EQ(
            log().find(
                "WARNING Discord: The Discord application id in the settings is not a decimal number") !=
                std::string::npos,
            c.warned);
        app.reset();
    }
}

} // namespace
