/*
 * Runs a DiscordPresence connection against a fake Discord IPC server in a temporary directory and
 * checks what reaches that server: activity commands, clears and their timing, handshakes after an
 * application switch, and the callbacks for connect, clear, error and disconnect. The fixture
 * points the global IPC options at the temporary directory before any test connects, runs
 * main_loop on a thread of its own, and joins that thread in TearDown so it never outlives the
 * fixture's members. Callbacks run on the loop thread, so what they record is guarded by the mutex
 * or is atomic.
 */
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "discord/ipc_options.h"
#include "presence/discord_presence.h"
#include "support/discord/fake_discord_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One presence connection against the fake Discord, its loop on a thread of the test.
class DiscordPresenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The IPC options are global, so they must be set before connect(); only XDG_RUNTIME_DIR
        // resolves, and with a fallback directory that does not exist, the fake server's socket is
        // the only one the connection can find.
        discord::IpcOptions options;
        options.environment =
            [path = dir.path().string()](const std::string& name) -> std::optional<std::string> {
            return name == "XDG_RUNTIME_DIR" ? std::optional(path) : std::nullopt;
        };
        options.fallback_directory = "/nonexistent";
        // Short poll and reconnect delays keep every wait in these tests well under a second.
        options.poll_interval = 10ms;
        options.min_reconnect_delay = 5ms;
        options.max_reconnect_delay = 40ms;
        discord::set_ipc_options(options);

        // The callback runs on the loop thread, hence the lock around the shared list.
        presence.on_connect([this](const DiscordUser& user) {
            std::lock_guard lock(mutex);
            connects.emplace_back(user.username);
        });
        presence.on_cleared([this] { ++cleared; });
    }

    // A std::thread still joinable when destroyed calls std::terminate, so the loop is always
    // stopped and joined here.
    void TearDown() override { stop(); }

    void start(std::chrono::milliseconds interval = 10ms) {
        presence.connect();
        loop = std::thread([this, interval] { presence.main_loop(interval); });
        // A fatal assertion here returns only from start, not from the test; with an interval of a
        // second or more the connection is not awaited and the caller goes on at once.
        if (interval < 1s) {
            ASSERT_TRUE(test::wait_until([&] { return presence.connected(); }));
        }
    }

    void stop() {
        presence.stop();
        // stop may run twice, in a test and again in TearDown; the joinable check makes the second
        // call only stop, not join.
        if (loop.joinable()) {
            loop.join();
        }
    }

    static presence::DiscordPresenceInfo info(const std::string& details) {
        presence::DiscordPresenceInfo result;
        // The one-character state gets padded to "x " on the way out.
        result.type = 2;
        result.details = details;
        result.state = "x";
        return result;
    }

    // The activity commands, and the clear commands sent after the first of them (a connection
    // may begin with a clear of whatever an earlier run left).
    std::vector<test::FakeDiscordServer::Frame> activities() const { return commands(true); }
    std::vector<test::FakeDiscordServer::Frame> clears() const { return commands(false); }
    // Frames before the first activity count as neither kind; for the sequence clear, activity,
    // clear, activity this gives two activities and one clear.
    std::vector<test::FakeDiscordServer::Frame> commands(bool with_activity) const {
        std::vector<test::FakeDiscordServer::Frame> result;
        bool seen_activity = false;
        for (auto& frame : server.commands("SET_ACTIVITY")) {
            const bool has_activity = frame.json()["args"].contains("activity");
            seen_activity = seen_activity || has_activity;
            if (has_activity == with_activity && seen_activity) {
                result.push_back(std::move(frame));
            }
        }
        return result;
    }

    // Declaration order matters: the server's socket lives in dir, and the presence is destroyed
    // before the server and the server before dir.
    test::TempDir dir;
    test::FakeDiscordServer server{dir / "discord-ipc-0"};
    presence::DiscordPresence presence{"1234"};
    std::thread loop;
    std::mutex mutex;
    std::vector<std::string> connects;
    std::atomic<int> cleared{0};
};

TEST_F(DiscordPresenceTest, SendsActivitiesWithinDiscordLimits) {
    start();
    auto activity = info("Title");
    presence.update(activity);
    ASSERT_TRUE(test::wait_until([&] { return activities().size() == 1; }));
    const auto sent = activities()[0].json()["args"]["activity"];
    EXPECT_EQ(sent["details"], "Title");
    EXPECT_EQ(sent["state"], "x ") << "padded to Discord's minimum";
    std::lock_guard lock(mutex);
    // Here the username is what the SetUp callback records, not the application id.
    EXPECT_EQ(connects, std::vector<std::string>{"listener"});
}

TEST_F(DiscordPresenceTest, ClearsOnceAndOnlyAfterAnUpdate) {
    start();
    // No update has been sent yet, so this clear must not reach the on_cleared callback; the final
    // count of one proves it.
    presence.clear(0ms);
    auto activity = info("Title");
    presence.update(activity);
    ASSERT_TRUE(test::wait_until([&] { return activities().size() == 1; }));
    // Two clears after one update yield a single clear command and a single callback.
    presence.clear(0ms);
    presence.clear(0ms);
    ASSERT_TRUE(test::wait_until([&] { return clears().size() == 1; }));

    // A later update is the marker: every clear sent before it has arrived by then.
    presence.update(activity);
    ASSERT_TRUE(test::wait_until([&] { return activities().size() == 2; }));
    EXPECT_EQ(clears().size(), 1u);
    EXPECT_EQ(cleared, 1);
}

TEST_F(DiscordPresenceTest, ALaterDelayNeverPostponesAnEarlierClear) {
    start();
    auto activity = info("Title");
    presence.update(activity);
    presence.clear(30ms);
    // The one-hour request must not replace the 30 ms deadline already pending.
    presence.clear(1h);
    EXPECT_TRUE(test::wait_until([&] { return clears().size() == 1; }));
    EXPECT_TRUE(test::wait_until([&] { return cleared == 1; }));
}

TEST_F(DiscordPresenceTest, AnUpdateCancelsADelayedClear) {
    start();
    auto activity = info("Title");
    presence.update(activity);
    presence.clear(50ms);
    presence.update(activity);

    // Had the first clear survived, it would go out about 50 ms after it was asked for.
    const auto asked = Clock::now();
    presence.clear(300ms);
    ASSERT_TRUE(test::wait_until([&] { return clears().size() == 1; }));
    // A gap of at least 300 ms rules out the cancelled 50 ms clear.
    EXPECT_GE(clears()[0].time - asked, 300ms);
}

TEST_F(DiscordPresenceTest, SwitchingApplicationsReconnectsUnderTheNewId) {
    // A callback that updates the activity while the switch holds the presence lock must not hang.
    presence.on_connect([this](const DiscordUser&) {
        auto activity = info("From callback");
        presence.update(activity);
        std::lock_guard lock(mutex);
        connects.emplace_back(presence.application_id());
    });
    start();
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(mutex);
        return connects.size() == 1;
    }));

    presence.application_id("5678");
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(mutex);
        return connects.size() == 2;
    }));
    EXPECT_EQ(connects, (std::vector<std::string>{"1234", "5678"}));
    const auto handshakes = [&] {
        std::vector<std::string> ids;
        for (const auto& frame : server.frames()) {
            // Frames with opcode 0 are the handshakes; their client_id values show one connection
            // under each id, in order.
            if (frame.opcode == 0) {
                ids.push_back(frame.json()["client_id"]);
            }
        }
        return ids;
    }();
    EXPECT_EQ(handshakes, (std::vector<std::string>{"1234", "5678"}));
    ASSERT_TRUE(server.wait_for([](const auto& s) {
        for (const auto& frame : s.commands("SET_ACTIVITY")) {
            // A SET_ACTIVITY on the second connection shows the update made from the callback
            // reached the new application.
            if (frame.connection == 2) {
                return true;
            }
        }
        return false;
    }));
}

TEST_F(DiscordPresenceTest, StopEndsAWaitingLoopAtOnce) {
    // With an hour between loop iterations, stop has to wake the waiting loop rather than let it
    // sleep.
    start(1h);
    test::Signal returned;
    // Joining on another thread lets the wait below time out instead of hanging the test if the
    // loop never returns.
    std::thread waiter([&] {
        loop.join();
        returned.notify();
    });
    presence.stop();
    EXPECT_TRUE(returned.wait());
    waiter.join();
    EXPECT_FALSE(presence.connected());
    EXPECT_TRUE(server.wait_for([](const auto& s) { return s.open_connections() == 0; }));
}

TEST_F(DiscordPresenceTest, ReportsDisconnectsAndErrors) {
    std::vector<std::string> reports;
    presence.on_disconnect([&](int code, const std::string& message) {
        std::lock_guard lock(mutex);
        reports.push_back("disconnected " + std::to_string(code) + " " + message);
    });
    presence.on_error([&](int code, const std::string& message) {
        std::lock_guard lock(mutex);
        reports.push_back("error " + std::to_string(code) + " " + message);
    });
    start();

    // An error answer is reported through on_error but leaves the connection up.
    server.answer_next_with_error({{"code", 4000}, {"message", "bad activity"}});
    auto activity = info("Title");
    presence.update(activity);
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(mutex);
        return reports.size() == 1;
    }));
    EXPECT_TRUE(presence.connected());

    // Dropping the connection reports code 1 with "Pipe closed", after which the short reconnect
    // delay brings the connection back.
    server.drop();
    ASSERT_TRUE(test::wait_until([&] {
        std::lock_guard lock(mutex);
        return reports.size() == 2;
    }));
    EXPECT_EQ(reports, (std::vector<std::string>{"error 4000 bad activity", "disconnected 1 Pipe closed"}));
    EXPECT_TRUE(test::wait_until([&] { return presence.connected(); })) << "back after the reconnect";
}

} // namespace
