/*
 * Tests the workspace's list of running applications with its launch and terminate notifications,
 * and the bundle's resource folders and registry of executable names. Both are process-wide:
 * Workspace::shared() is one shared instance and the bundle is set through free functions. Each
 * fixture's TearDown therefore undoes what a test changed, by removing observers and resetting the
 * workspace, or by restoring the default folders with empty paths and unregistering the example
 * application. Observers turn each notification into a line of text ending with whether the
 * application was listed when it came.
 */
#include <filesystem>
#include <vector>

#include <gmock/gmock.h>

#include "platform/bundle.h"
#include "platform/workspace.h"
#include "support/temp_dir.h"

namespace {

using platform::Notification;
using platform::RunningApplication;
using platform::Workspace;

class WorkspaceTest : public testing::Test {
protected:
    // Observers capture this fixture, so they are removed from the shared center before reset and
    // before the fixture is destroyed.
    void TearDown() override {
        for (auto token : m_tokens) {
            Workspace::shared().notification_center().remove_observer(token);
        }
        Workspace::shared().reset();
    }

    // Records each notification together with whether the application was listed when it came.
    void record(std::string_view name) {
        m_tokens.push_back(Workspace::shared().notification_center().add_observer(
            std::string(name), [this](const Notification& n) {
                const auto& info = *n.user_info;
                // The pid is read unconditionally, while a missing identifier or name prints as a
                // dash; listed means running_application still finds the pid.
                const auto pid =
                    static_cast<std::int32_t>(*info.integer(platform::application_process_identifier_key));
                const auto* identifier = info.text(platform::application_bundle_identifier_key);
                const auto* name_text = info.text(platform::application_name_key);
                m_events.push_back(n.name + " " + (identifier ? *identifier : "-") + " " +
                                   (name_text ? *name_text : "-") + " " + std::to_string(pid) +
                                   (Workspace::shared().running_application(pid) ? " listed" : " unlisted"));
            }));
    }

    std::vector<std::string> m_events;
    std::vector<platform::ObserverToken> m_tokens;
};

TEST_F(WorkspaceTest, LaunchAndTerminationAreListedAndNotified) {
    record(platform::workspace_did_launch_application_notification);
    record(platform::workspace_did_terminate_application_notification);
    auto& workspace = Workspace::shared();

    workspace.launch_application({101, "com.spotify.client", "Spotify"});
    // An application with neither identifier nor name is accepted and listed.
    workspace.launch_application({102, std::nullopt, std::nullopt});
    EXPECT_TRUE(workspace.is_running("com.spotify.client"));
    EXPECT_EQ(workspace.running_application(101), (RunningApplication{101, "com.spotify.client", "Spotify"}));
    EXPECT_EQ(workspace.running_applications().size(), 2U);
    EXPECT_EQ(workspace.running_applications("com.spotify.client").size(), 1U);
    // A pid already listed throws, as does pid 0; neither attempt notifies, as the three recorded
    // lines show.
    EXPECT_THROW(workspace.launch_application({101, "x", "y"}), std::invalid_argument);
    EXPECT_THROW(workspace.launch_application({0, "x", "y"}), std::invalid_argument);

    // Terminating reports whether the pid was listed: true the first time, false once it is gone,
    // and the failed call notifies nothing.
    EXPECT_TRUE(workspace.terminate_application(101));
    EXPECT_FALSE(workspace.terminate_application(101));
    EXPECT_FALSE(workspace.is_running("com.spotify.client"));
    EXPECT_EQ(workspace.running_application(101), std::nullopt);

    // Launch lines say listed and the terminate line says unlisted, so the list is updated before
    // observers are told.
    EXPECT_THAT(
        m_events,
        testing::ElementsAre(
            "NSWorkspaceDidLaunchApplicationNotification com.spotify.client Spotify 101 listed",
            "NSWorkspaceDidLaunchApplicationNotification - - 102 listed",
            "NSWorkspaceDidTerminateApplicationNotification com.spotify.client Spotify 101 unlisted"));
}

// An empty path puts a folder back to its default, as FoldersCanBePointedElsewhereAndBack checks.
// TearDown therefore restores both folders and drops the registration a test may have made.
class BundleTest : public testing::Test {
protected:
    void TearDown() override {
        platform::bundle::set_resources_path({});
        platform::bundle::set_private_frameworks_path({});
        platform::bundle::unregister_application("com.example.Player");
    }
};

// The build puts the adapter's files where the program's bundle is, so that the built program and
// the tests find them.
TEST_F(BundleTest, TheBuildTreeBundleHoldsTheAdapterFiles) {
    // Looks for the file named name.extension in the resources folder of the bundle that the build
    // tree provides.
    const auto script = platform::bundle::path_for_resource("SystemMediaAdapter", "pl");
    ASSERT_TRUE(script.has_value());
    EXPECT_EQ(script->parent_path(), platform::bundle::resources_path());
    EXPECT_TRUE(std::filesystem::is_regular_file(*script));
    EXPECT_TRUE(std::filesystem::is_directory(platform::bundle::private_frameworks_path() /
                                              "SystemMediaAdapter.framework"));
}

TEST_F(BundleTest, FoldersCanBePointedElsewhereAndBack) {
    test::TempDir folder;
    folder.write("Resources/tool.pl", "1;\n");
    folder.write("Resources/plain", "x");
    const auto default_resources = platform::bundle::resources_path();

    // Both folders point into a temporary directory, and only Resources gets files.
    platform::bundle::set_resources_path(folder / "Resources");
    platform::bundle::set_private_frameworks_path(folder / "Frameworks");
    // A resource is name.extension inside the resources folder, and an empty extension means the
    // bare name. A file that does not exist, or an empty name, gives nullopt.
    EXPECT_EQ(platform::bundle::path_for_resource("tool", "pl"), folder / "Resources/tool.pl");
    EXPECT_EQ(platform::bundle::path_for_resource("plain", ""), folder / "Resources/plain");
    EXPECT_EQ(platform::bundle::path_for_resource("tool", "sh"), std::nullopt);
    EXPECT_EQ(platform::bundle::path_for_resource("", "pl"), std::nullopt);
    // The frameworks folder is returned as it was set, although nothing was written under it.
    EXPECT_EQ(platform::bundle::private_frameworks_path(), folder / "Frameworks");

    // Only the resources folder is restored here; TearDown restores the frameworks folder too.
    platform::bundle::set_resources_path({});
    EXPECT_EQ(platform::bundle::resources_path(), default_resources);
}

TEST_F(BundleTest, KnowsTheExecutableNamesOfRegisteredApplications) {
    // An identifier has no executable name until it is registered, and loses it again when
    // unregistered.
    EXPECT_EQ(platform::bundle::executable_name("com.example.Player"), std::nullopt);
    platform::bundle::register_application("com.example.Player", "Player");
    EXPECT_EQ(platform::bundle::executable_name("com.example.Player"), "Player");
    platform::bundle::unregister_application("com.example.Player");
    EXPECT_EQ(platform::bundle::executable_name("com.example.Player"), std::nullopt);
}

} // namespace
