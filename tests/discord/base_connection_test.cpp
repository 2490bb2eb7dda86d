/*
 * Tests how BaseConnection finds the Discord IPC socket. Each test serves fake servers at paths
 * below a temporary folder, points the search at a map of variables and a fallback folder, and
 * reads which socket Open connected to. The cases cover the order of variables, which sub-folders
 * are entered, which file names count, stale sockets and sockets owned by another user.
 */
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "discord/base_connection.h"
#include "support/discord/fake_discord_server.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class SocketDiscoveryTest : public ::testing::Test {
protected:
    using Variables = std::map<std::string, std::string>;

    // Creates missing parent folders and keeps the server alive in servers until the fixture ends
    // or the list is cleared.
    test::FakeDiscordServer& serve(const fs::path& relative) {
        fs::create_directories((dir / relative).parent_path());
        servers.push_back(std::make_unique<test::FakeDiscordServer>(dir / relative));
        return *servers.back();
    }

    // Connects with only `variables` set, "/nonexistent" as the fallback folder; returns the path
    // of the socket connected to, empty when none.
    std::string connect(const Variables& variables, std::string fallback = "/nonexistent") {
        // Replaces the lookup on every call, so each connect in a test sees only its own variables
        // and fallback.
        connection.set_search(
            [variables](const std::string& name) -> std::optional<std::string> {
                const auto it = variables.find(name);
                return it != variables.end() ? std::optional(it->second) : std::nullopt;
            },
            std::move(fallback));
        if (!connection.Open()) {
            return {};
        }
        return connection.path();
    }

    std::string base() const { return dir.path().string(); }

    test::TempDir dir;
    std::vector<std::unique_ptr<test::FakeDiscordServer>> servers;
    // One connection is reused by every connect call in a test.
    discord::BaseConnection connection;
};

TEST_F(SocketDiscoveryTest, TakesTheFirstVariableThatIsSet) {
    serve("xdg/discord-ipc-0");
    serve("tmp/discord-ipc-0");
    const std::string xdg = base() + "/xdg";
    const std::string tmp = base() + "/tmp";

    // XDG_RUNTIME_DIR wins over TMPDIR when both are set.
    EXPECT_EQ(connect({{"XDG_RUNTIME_DIR", xdg}, {"TMPDIR", tmp}}), xdg + "/discord-ipc-0");
    EXPECT_EQ(connect({{"TMPDIR", tmp + "/"}}), tmp + "//discord-ipc-0") << "a trailing slash still connects";
    EXPECT_EQ(connect({{"TEMP", tmp}}), tmp + "/discord-ipc-0");
    EXPECT_EQ(connect({}, tmp), tmp + "/discord-ipc-0") << "the fallback folder without any variable";
    // Set to an empty string, XDG_RUNTIME_DIR still stops the search from reaching TMPDIR,
    // although a server listens there.
    EXPECT_EQ(connect({{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", tmp}}), "")
        << "a variable set empty counts as set";
}

TEST_F(SocketDiscoveryTest, EntersOnlySnapAndFlatpakFoldersBelowTheBase) {
    serve("other/discord-ipc-0");
    // A socket in an unrelated sub-folder is not found.
    EXPECT_EQ(connect({{"XDG_RUNTIME_DIR", base()}}), "");

    serve("snap.discord/other/discord-ipc-1");
    // Inside a snap.discord folder the walk goes one level further, into any sub-folder.
    EXPECT_EQ(connect({{"XDG_RUNTIME_DIR", base()}}), base() + "/snap.discord/other/discord-ipc-1");

    servers.clear();
    // Removes the snap socket first so that it cannot be found before the flatpak path.
    fs::remove_all(dir / "snap.discord");
    serve(".flatpak/com.discordapp.Discord/xdg-run/discord-ipc-0");
    EXPECT_EQ(connect({{"XDG_RUNTIME_DIR", base()}}),
              base() + "/.flatpak/com.discordapp.Discord/xdg-run/discord-ipc-0");
}

TEST_F(SocketDiscoveryTest, ConsidersOnlySocketsNamedWithADigit) {
    // A regular file with a socket name, names without a digit after the prefix and names not
    // starting with the prefix are all skipped.
    dir.write("discord-ipc-0", "a regular file");
    serve("discord-ipc-x");
    serve("discord-ipc-");
    serve("my-discord-ipc-1");
    EXPECT_EQ(connect({{"XDG_RUNTIME_DIR", base()}}), "");

    // Text after the digit is allowed.
    serve("discord-ipc-7-extra");
    EXPECT_EQ(connect({{"XDG_RUNTIME_DIR", base()}}), base() + "/discord-ipc-7-extra");
}

TEST_F(SocketDiscoveryTest, SkipsAStaleSocketAndGoesOnWithTheWalk) {
    test::create_stale_socket(dir / "discord-ipc-0");
    auto& live = serve("discord-ipc-1");
    EXPECT_EQ(connect({{"XDG_RUNTIME_DIR", base()}}), base() + "/discord-ipc-1");
    // The live server saw exactly one connection, the one this connect made.
    EXPECT_TRUE(live.wait_for([](const auto& server) { return server.connections_accepted() == 1; }));

    connection.Close();
    live.stop();
    // With the live server stopped, no socket is left and the connection stays closed.
    EXPECT_EQ(connect({{"XDG_RUNTIME_DIR", base()}}), "");
    EXPECT_FALSE(connection.IsOpen());
}

TEST_F(SocketDiscoveryTest, RefusesTheSocketOfAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to listen as another user";
    }
    // Both sockets belong to another user id, so connecting needs to act as that user, hence root.
    test::OtherUserSocket planted(dir / "discord-ipc-0", 65534);
    test::OtherUserSocket second(dir / "discord-ipc-5", 65534);
    ASSERT_TRUE(planted.available());
    ASSERT_TRUE(second.available());

    test::LogCapture log;
    EXPECT_EQ(connect({{"XDG_RUNTIME_DIR", base()}}), "");
    EXPECT_TRUE(log.contains("Ignoring IPC socket of another user: " + base() + "/discord-ipc-0"));
    EXPECT_TRUE(log.contains("Ignoring IPC socket of another user: " + base() + "/discord-ipc-5"));
    // The second attempt also fails, walking past both sockets again.
    EXPECT_EQ(connect({{"XDG_RUNTIME_DIR", base()}}), "") << "the next attempt walks past both again";

    serve("discord-ipc-1");
    EXPECT_EQ(connect({{"XDG_RUNTIME_DIR", base()}}), base() + "/discord-ipc-1");
    // Three connects ran, yet each refused socket was logged once.
    EXPECT_EQ(log.count("Ignoring IPC socket of another user"), 2) << "said once per socket";
}

} // namespace
