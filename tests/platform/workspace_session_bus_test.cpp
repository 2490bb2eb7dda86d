// The workspace's listing of the media players of a session bus: a private bus, with MPRIS names
// owned by this process.

#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <gmock/gmock.h>

#include "adapter_process.h"
#include "platform/workspace.h"
#include "support/wait.h"

namespace {

using adapter_test::ChildProcess;
using platform::Notification;
using platform::RunningApplication;
using platform::Workspace;
using testing::ElementsAre;

// Answers the MPRIS Identity property, as a player's root object does.
class IdentityObject final : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("Get")) {
            return false;
        }
        connection.send(
            message.createReply(QVariant::fromValue(QDBusVariant(QStringLiteral("Spotify Test")))));
        return true;
    }
};

// Runs a private dbus-daemon for each test and owns bus names on it through a second, named
// connection of this process. The workspace is pointed at that bus with follow_session_bus, and
// its launch and terminate notifications are recorded as lines of text.
class WorkspaceSessionBusTest : public testing::Test {
protected:
    void SetUp() override {
        const auto daemon = adapter_test::find_program("dbus-daemon");
        if (!daemon) {
            GTEST_SKIP() << "dbus-daemon (Debian package dbus) is not installed";
        }
        // --print-address writes the bus address as the first line of standard output, and
        // --nofork keeps the daemon in the child process that m_bus holds.
        m_bus = std::make_unique<ChildProcess>(std::vector<std::string>{
            daemon->string(), "--session", "--nofork", "--nopidfile", "--print-address"});
        m_address = m_bus->out_line(0);
        ASSERT_NE(m_address, "{}") << m_bus->err_text();
        // The connection is given a name so TearDown can close it with disconnectFromBus; the
        // names it registers belong to this process, which is why every expected line ends with
        // this process's pid.
        m_owner = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
            QString::fromStdString(m_address), QStringLiteral("test-player-owner")));
        ASSERT_TRUE(m_owner->isConnected());

        auto& center = Workspace::shared().notification_center();
        for (auto name : {platform::workspace_did_launch_application_notification,
                          platform::workspace_did_terminate_application_notification}) {
            // Each line drops the first 11 characters of the notification name, e.g.
            // NSWorkspaceDidLaunchApplicationNotification becomes
            // DidLaunchApplicationNotification. It ends with whether is_running saw the identifier
            // when the notification came, which shows whether the list changed before or after
            // observers were told.
            m_tokens.push_back(center.add_observer(std::string(name), [this](const Notification& n) {
                const auto& info = *n.user_info;
                const auto* identifier = info.text(platform::application_bundle_identifier_key);
                const auto* name_text = info.text(platform::application_name_key);
                const bool listed = Workspace::shared().is_running(*identifier);
                // The lock is taken only after is_running, so the workspace is not queried while
                // m_mutex is held; events() takes the same lock while wait_for_events polls.
                std::lock_guard lock(m_mutex);
                m_events.push_back(
                    n.name.substr(11) + " " + *identifier + " " + *name_text + " " +
                    std::to_string(*info.integer(platform::application_process_identifier_key)) +
                    (listed ? " listed" : " unlisted"));
            }));
        }
    }

    void TearDown() override {
        // Unfollowing first lets the workspace drop the players it still lists while the observers
        // are registered. The owner connection may be null when SetUp skipped or stopped before
        // creating it.
        Workspace::shared().follow_session_bus(std::nullopt);
        for (auto token : m_tokens) {
            Workspace::shared().notification_center().remove_observer(token);
        }
        if (m_owner) {
            m_owner.reset();
            // Resetting the object alone leaves the named connection open; disconnectFromBus
            // closes it so the next test can create that name afresh.
            QDBusConnection::disconnectFromBus(QStringLiteral("test-player-owner"));
        }
    }

    // Returns a copy, so callers inspect the events without holding the lock while observers
    // append.
    std::vector<std::string> events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // Polls until at least count lines are recorded and passes on wait_until's result, which the
    // tests assert.
    bool wait_for_events(std::size_t count) {
        return test::wait_until([&] { return events().size() >= count; });
    }

    std::unique_ptr<ChildProcess> m_bus;
    std::string m_address;
    std::unique_ptr<QDBusConnection> m_owner;
    std::vector<platform::ObserverToken> m_tokens;
    std::mutex m_mutex;
    std::vector<std::string> m_events;
    const std::string m_pid = std::to_string(::getpid());
};

TEST_F(WorkspaceSessionBusTest, ListsThePlayersOfTheFollowedBusUnderTheirBundleIdentifiers) {
    // The object at the MPRIS root path answers the Identity query, so both players below are
    // named after its reply.
    IdentityObject identity;
    ASSERT_TRUE(m_owner->registerVirtualObject(QStringLiteral("/org/mpris/MediaPlayer2"), &identity));
    // Owned before the workspace follows the bus, and while it does.
    ASSERT_TRUE(m_owner->registerService(QStringLiteral("org.mpris.MediaPlayer2.spotify")));
    // Not under the MPRIS prefix, so it gives no notification: only two launch lines appear below.
    ASSERT_TRUE(m_owner->registerService(QStringLiteral("org.example.NotAPlayer")));
    ASSERT_TRUE(Workspace::shared().follow_session_bus(m_address));
    ASSERT_TRUE(wait_for_events(1));
    // A name owned while the bus is followed is noticed too; its bundle identifier is the segment
    // after the prefix, Unknown, with .instance42 dropped.
    ASSERT_TRUE(m_owner->registerService(QStringLiteral("org.mpris.MediaPlayer2.Unknown.instance42")));
    ASSERT_TRUE(wait_for_events(2));

    // This player's bus name is mapped to a bundle identifier instead of being listed under its
    // own segment.
    EXPECT_TRUE(Workspace::shared().is_running("com.spotify.client"));
    EXPECT_EQ(Workspace::shared().running_applications("Unknown"),
              (std::vector<RunningApplication>{{::getpid(), "Unknown", "Spotify Test"}}));

    // Releasing the name terminates that player and gives the third event.
    ASSERT_TRUE(m_owner->unregisterService(QStringLiteral("org.mpris.MediaPlayer2.spotify")));
    ASSERT_TRUE(wait_for_events(3));
    EXPECT_FALSE(Workspace::shared().is_running("com.spotify.client"));

    // What is still listed goes when the bus is no longer followed.
    Workspace::shared().follow_session_bus(std::nullopt);
    // No wait comes before this check, so unfollowing sends the terminate notification for the
    // player still listed before follow_session_bus returns. Terminate lines say unlisted and
    // launch lines say listed, so the list changes before observers are told.
    EXPECT_THAT(
        events(),
        ElementsAre("DidLaunchApplicationNotification com.spotify.client Spotify Test " + m_pid + " listed",
                    "DidLaunchApplicationNotification Unknown Spotify Test " + m_pid + " listed",
                    "DidTerminateApplicationNotification com.spotify.client Spotify Test " + m_pid +
                        " unlisted",
                    "DidTerminateApplicationNotification Unknown Spotify Test " + m_pid + " unlisted"));
    EXPECT_FALSE(Workspace::shared().is_running("Unknown"));
    // The registered object is the local identity, which goes out of scope when the test ends.
    m_owner->unregisterObject(QStringLiteral("/org/mpris/MediaPlayer2"));
}

TEST_F(WorkspaceSessionBusTest, APlayerWithoutANameIsNamedAfterItselfAndABusThatCannotBeReachedIsRefused) {
    ASSERT_TRUE(Workspace::shared().follow_session_bus(m_address));
    // No object is registered in this test, so nothing answers the Identity query and the name
    // falls back to the segment after the prefix, vlc.
    ASSERT_TRUE(m_owner->registerService(QStringLiteral("org.mpris.MediaPlayer2.vlc")));
    ASSERT_TRUE(wait_for_events(1));
    EXPECT_EQ(Workspace::shared().running_applications("org.videolan.vlc"),
              (std::vector<RunningApplication>{{::getpid(), "org.videolan.vlc", "vlc"}}));

    // A refused address still ends the following of the earlier bus: its player's terminate line
    // appears without a call with nullopt.
    EXPECT_FALSE(Workspace::shared().follow_session_bus("unix:path=/nonexistent/corvala-bus"));
    EXPECT_THAT(
        events(),
        ElementsAre("DidLaunchApplicationNotification org.videolan.vlc vlc " + m_pid + " listed",
                    "DidTerminateApplicationNotification org.videolan.vlc vlc " + m_pid + " unlisted"));
}

} // namespace
