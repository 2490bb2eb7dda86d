/*
 * Exercises the Discord client's C-style API end to end against a fake Discord IPC server
 * listening on a socket in a temporary directory. SetUp points the client's IPC options at that
 * directory through a fake environment and gives it short poll and reconnect delays, so reconnects
 * happen within milliseconds. The callbacks are plain functions that record one string per event
 * into a process-wide Events queue. Tests drain that queue by pumping Discord_RunCallbacks until
 * enough events have arrived, then compare the ordered strings. The server side is checked through
 * the frames and commands the fake server recorded, including their timing, nonces, pid and
 * connection.
 */
#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "discord/discord_rpc.h"
#include "discord/ipc_options.h"
#include "support/discord/fake_discord_server.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;

// What the client's plain-function callbacks saw, in order.
class Events {
public:
    // A function-local static lets the plain-function callbacks, which get no context pointer,
    // share one queue with the fixture across all tests.
    static Events& get() {
        static Events events;
        return events;
    }
    void add(std::string event) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    // Hands back everything recorded so far and leaves the queue empty, so each call sees only
    // events newer than the previous call.
    std::vector<std::string> take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_events, {});
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// Each callback flattens its arguments into one string, such as "ready listener
// 123456789012345678", so tests can compare events by plain equality.
void on_ready(const DiscordUser* user) {
    Events::get().add(std::string("ready ") + user->username + " " + user->user_id);
}
void on_disconnected(int code, const char* message) {
    Events::get().add("disconnected " + std::to_string(code) + " " + message);
}
void on_errored(int code, const char* message) {
    Events::get().add("errored " + std::to_string(code) + " " + message);
}
void on_join_request(const DiscordUser* user) {
    Events::get().add(std::string("join request ") + user->username);
}

// Only ready, disconnected and errored are set here; the join-request slot, the sixth, is filled
// in only by the subscription test.
const DiscordEventCallbacks callbacks{on_ready, on_disconnected, on_errored, nullptr, nullptr, nullptr};

class DiscordClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Drops events left over from an earlier test, because the queue outlives each fixture.
        Events::get().take();
        discord::IpcOptions options;
        // Only XDG_RUNTIME_DIR resolves, to the temp directory holding the fake server's
        // discord-ipc-0 socket. Every other variable reads as unset and the fallback directory
        // does not exist, so the client finds no other socket.
        options.environment =
            [path = dir.path().string()](const std::string& name) -> std::optional<std::string> {
            return name == "XDG_RUNTIME_DIR" ? std::optional(path) : std::nullopt;
        };
        options.fallback_directory = "/nonexistent";
        // Short poll and reconnect delays keep every reconnect in these tests within tens of
        // milliseconds.
        options.poll_interval = 20ms;
        options.min_reconnect_delay = 5ms;
        options.max_reconnect_delay = 40ms;
        // Discord_Register writes below this home directory, which the last test reads back.
        options.home_directory = dir.path();
        discord::set_ipc_options(options);
    }

    // This also runs after tests that already called Discord_Shutdown themselves, so the client
    // gets shut down twice there.
    void TearDown() override { Discord_Shutdown(); }

    // Collects events until `count` have arrived.
    std::vector<std::string> events(std::size_t count) {
        std::vector<std::string> seen;
        test::wait_until([&] {
            Discord_RunCallbacks();
            for (auto& event : Events::get().take()) {
                seen.push_back(std::move(event));
            }
            return seen.size() >= count;
        });
        return seen;
    }

    // Fields not assigned keep the struct's defaults, which the writer leaves out of the JSON.
    static DiscordRichPresence activity(const char* state) {
        DiscordRichPresence presence;
        presence.type = 2;
        presence.state = state;
        presence.details = "Title";
        return presence;
    }

    // A clear is a SET_ACTIVITY whose args hold only the pid, so a missing activity key reads as
    // "<clear>". An activity without a state yields the empty string.
    static std::string state_of(const test::FakeDiscordServer::Frame& frame) {
        const auto json = frame.json();
        if (!json["args"].contains("activity")) {
            return "<clear>";
        }
        return json["args"]["activity"].value("state", "");
    }

    test::TempDir dir;
    test::FakeDiscordServer server{dir / "discord-ipc-0"};
};

TEST_F(DiscordClientTest, OnlyTheNewestActivityWrittenWhileDisconnectedIsSent) {
    // With the server down, all three updates are written while the client is disconnected.
    server.stop();
    Discord_Initialize("1234", &callbacks, 0, nullptr);
    for (const char* state : {"first", "second", "third"}) {
        const auto presence = activity(state);
        Discord_UpdatePresence(&presence);
    }
    server.start();
    ASSERT_EQ(events(1), std::vector<std::string>{"ready listener 123456789012345678"});
    ASSERT_TRUE(server.wait_for_commands("SET_ACTIVITY", 1));

    Discord_ClearPresence();
    ASSERT_TRUE(server.wait_for_commands("SET_ACTIVITY", 2));
    const auto sent = server.commands("SET_ACTIVITY");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(state_of(sent[0]), "third");
    // The pid in args is this test process's own id, which the client fills in.
    EXPECT_EQ(sent[0].json()["args"]["pid"], static_cast<int>(::getpid()));
    // The clear was written right after the third update, so the command kept its own nonce.
    const int nonce = std::stoi(sent[0].json()["nonce"].get<std::string>());
    // For example, if "third" went out with nonce "5", the clear must read
    // {"nonce":"6","cmd":"SET_ACTIVITY","args":{"pid":<pid>}} byte for byte, with no activity key.
    EXPECT_EQ(sent[1].payload, R"({"nonce":")" + std::to_string(nonce + 1) +
                                   R"(","cmd":"SET_ACTIVITY","args":{"pid":)" + std::to_string(::getpid()) +
                                   "}}");
}

TEST_F(DiscordClientTest, AfterAFailedSendTheNewerActivityWins) {
    Discord_Initialize("1234", &callbacks, 0, nullptr);
    ASSERT_EQ(events(1).size(), 1u);

    // Discord vanishes; the next send fails on the dead connection and the command waits.
    server.stop();
    const auto older = activity("older");
    Discord_UpdatePresence(&older);
    // Waits until the failed write has marked the client disconnected, so the newer update is
    // written while the older command is still pending.
    ASSERT_TRUE(test::wait_until([] { return !Discord_Connected(); }));
    const auto newer = activity("newer");
    Discord_UpdatePresence(&newer);

    server.start();
    ASSERT_TRUE(server.wait_for_commands("SET_ACTIVITY", 1));
    Discord_ClearPresence();
    ASSERT_TRUE(server.wait_for_commands("SET_ACTIVITY", 2));
    const auto sent = server.commands("SET_ACTIVITY");
    ASSERT_EQ(sent.size(), 2u);
    // The pending older command was replaced: only "newer" reaches the server, followed by the
    // clear.
    EXPECT_EQ(state_of(sent[0]), "newer");
    EXPECT_EQ(state_of(sent[1]), "<clear>");
}

TEST_F(DiscordClientTest, NoActivityGoesOutBeforeDiscordAnswersTheHandshake) {
    // The fake server holds its ready answer for 150 ms, so an activity sent straight after the
    // handshake would land inside that window.
    server.set_ready_delay(150ms);
    const auto presence = activity("early");
    Discord_Initialize("1234", &callbacks, 0, nullptr);
    Discord_UpdatePresence(&presence);
    ASSERT_TRUE(server.wait_for_commands("SET_ACTIVITY", 1));

    const auto frames = server.frames();
    // Frame 0 is the handshake, with opcode 0; the first SET_ACTIVITY must be recorded at least
    // the ready delay after it.
    ASSERT_EQ(frames[0].opcode, 0u);
    EXPECT_GE(server.commands("SET_ACTIVITY")[0].time - frames[0].time, 150ms);
    EXPECT_EQ(events(1), std::vector<std::string>{"ready listener 123456789012345678"});
}

TEST_F(DiscordClientTest, CallbacksBracketADisconnectAndReconnect) {
    Discord_Initialize("1234", &callbacks, 0, nullptr);
    ASSERT_EQ(events(1), std::vector<std::string>{"ready listener 123456789012345678"});

    // Discord goes away: disconnected once, as the last event.
    server.stop();
    ASSERT_TRUE(test::wait_until([] { return !Discord_Connected(); }));
    EXPECT_EQ(events(1), std::vector<std::string>{"disconnected 1 Pipe closed"});
    // Pumping again after the queue was drained shows that no repeat of the disconnect is queued.
    Discord_RunCallbacks();
    EXPECT_TRUE(Events::get().take().empty());

    // Back, gone and back again between two collections: disconnected comes before ready.
    server.start();
    ASSERT_EQ(events(1), std::vector<std::string>{"ready listener 123456789012345678"});
    // The next ready carries the username "again", so it can be told apart from the earlier ready.
    server.set_ready_user({{"username", "again"}});
    // drop closes the connection from the server side. The client reconnects on its own, which
    // makes the third handshake, without the test pumping callbacks in between.
    server.drop();
    ASSERT_TRUE(server.wait_for([](const auto& s) { return s.handshakes() == 3; }));
    ASSERT_TRUE(test::wait_until([] { return Discord_Connected(); }));
    // Both events queued across the drop arrive in one collection: disconnected first, then the
    // ready from the new connection.
    EXPECT_EQ(events(2),
              (std::vector<std::string>{"disconnected 1 Pipe closed", "ready again 123456789012345678"}));
}

TEST_F(DiscordClientTest, ReportsCloseFramesAndErrorAnswers) {
    Discord_Initialize("1234", &callbacks, 0, nullptr);
    ASSERT_EQ(events(1).size(), 1u);

    const auto presence = activity("x");
    // The server answers the next command with an error carrying this data; the client reports it
    // through errored with that code and message.
    server.answer_next_with_error({{"code", 4000}, {"message", "child \"activity\" fails"}});
    Discord_UpdatePresence(&presence);
    EXPECT_EQ(events(1), std::vector<std::string>{"errored 4000 child \"activity\" fails"});
    EXPECT_TRUE(Discord_Connected()) << "an error answer leaves the connection up";

    server.answer_next_with_error({{"message", "no code"}});
    Discord_UpdatePresence(&presence);
    // An error answer without a code is reported as code 0.
    EXPECT_EQ(events(1), std::vector<std::string>{"errored 0 no code"});

    // Opcode 2 is a close frame. Unlike an error answer, it ends the connection and is reported
    // through disconnected with the frame's own code and message.
    server.send_json(2, {{"code", 4003}, {"message", "Token revoked"}});
    EXPECT_EQ(events(1), std::vector<std::string>{"disconnected 4003 Token revoked"});
}

TEST_F(DiscordClientTest, ResendsTheLastActivityAfterAReconnectAndForgetsOldEventsOnShutdown) {
    Discord_Initialize("1234", &callbacks, 0, nullptr);
    const auto presence = activity("kept");
    Discord_UpdatePresence(&presence);
    ASSERT_TRUE(server.wait_for_commands("SET_ACTIVITY", 1));

    server.drop();
    // After the drop, the client reconnects and resends the stored activity without any new update
    // call.
    ASSERT_TRUE(server.wait_for_commands("SET_ACTIVITY", 2));
    const auto sent = server.commands("SET_ACTIVITY");
    // The resend goes over the second connection with a byte-identical payload, nonce included.
    EXPECT_EQ(sent[1].connection, 2);
    EXPECT_EQ(sent[1].payload, sent[0].payload);

    // Nobody collected that disconnect: it belongs to the closed client, not to the next one.
    Discord_Shutdown();
    Discord_Initialize("1234", &callbacks, 0, nullptr);
    // Only ready is expected here; a stale disconnected left over from the previous client would
    // arrive first.
    EXPECT_EQ(events(1), std::vector<std::string>{"ready listener 123456789012345678"});
}

TEST_F(DiscordClientTest, AnEmptyApplicationIdIsRefusedAndRetriedAndTheRefusalLoggedOnce) {
    test::LogCapture log;
    // The fake server refuses an empty client id with close code 4000 before ready, and the client
    // keeps retrying; here the test waits for at least three handshakes.
    Discord_Initialize("", &callbacks, 0, nullptr);
    ASSERT_TRUE(server.wait_for([](const auto& s) { return s.handshakes() >= 3; }));
    EXPECT_FALSE(Discord_Connected());
    Discord_RunCallbacks();
    EXPECT_TRUE(Events::get().take().empty()) << "nothing is delivered for a connection that never got ready";
    // Repeated refusals log the warning only once while no handshake has been accepted.
    EXPECT_EQ(log.count("WARNING Discord: The connection ended before Discord accepted the handshake (code "
                        "4000): Invalid Client ID"),
              1)
        << log.text();

    // After an accepted handshake the same refusal is news again.
    server.set_refuse_empty_client_id(false);
    ASSERT_EQ(events(1), std::vector<std::string>{"ready listener 123456789012345678"});
    server.set_refuse_empty_client_id(true);
    const int handshakes = server.handshakes();
    server.drop();
    // Three more refusals after an accepted handshake add exactly one warning, for two in total.
    ASSERT_TRUE(server.wait_for([&](const auto& s) { return s.handshakes() >= handshakes + 3; }));
    EXPECT_EQ(log.count("(code 4000): Invalid Client ID"), 2);
}

TEST_F(DiscordClientTest, AnUnansweredHandshakeTimesOutAndIsRetried) {
    auto options = discord::ipc_options();
    // Shortened handshake timeout. With the ready delay unset the server never answers, so each
    // attempt times out with code 3 and the client reconnects.
    options.handshake_timeout = 100ms;
    discord::set_ipc_options(options);
    server.set_ready_delay(std::nullopt);
    test::LogCapture log;
    Discord_Initialize("1234", &callbacks, 0, nullptr);
    ASSERT_TRUE(server.wait_for([](const auto& s) { return s.handshakes() >= 3; }));
    EXPECT_EQ(
        log.count("WARNING Discord: The connection ended before Discord accepted the handshake (code 3): "
                  "Discord did not answer the handshake"),
        1)
        << log.text();
    // Once the server answers again, the next attempt reaches ready.
    server.set_ready_delay(0ms);
    EXPECT_EQ(events(1), std::vector<std::string>{"ready listener 123456789012345678"});
}

TEST_F(DiscordClientTest, AClearWrittenBeforeTheFirstStartCarriesTheProcessId) {
    // As the presence connection does when it connects: clear, then start.
    Discord_ClearPresence();
    Discord_Initialize("1234", &callbacks, 0, nullptr);
    ASSERT_TRUE(server.wait_for_commands("SET_ACTIVITY", 1));
    // Even a clear queued before Discord_Initialize carries this process's pid.
    EXPECT_EQ(server.commands("SET_ACTIVITY")[0].json()["args"]["pid"], static_cast<int>(::getpid()));
}

TEST_F(DiscordClientTest, AFrameNestedAsDeepAsItsSizeAllowsIsReadOnTheIoThreadsStack) {
    Discord_Initialize("1234", &callbacks, 0, nullptr);
    ASSERT_EQ(events(1).size(), 1u);
    // An opcode 1 frame of 65527 '[' characters, the largest payload that still leaves room for a
    // terminating zero. The later update shows the client read it and kept the connection usable.
    ASSERT_TRUE(server.send_frame(1, std::string(65527, '[')));
    const auto presence = activity("after");
    Discord_UpdatePresence(&presence);
    ASSERT_TRUE(server.wait_for_commands("SET_ACTIVITY", 1));
    EXPECT_EQ(state_of(server.commands("SET_ACTIVITY")[0]), "after");
    EXPECT_TRUE(Discord_Connected());
}

TEST_F(DiscordClientTest, SubscribesForInvitationCallbacksAndDeliversJoinRequests) {
    // Filling the join-request slot makes the client subscribe to ACTIVITY_JOIN_REQUEST after it
    // connects.
    const DiscordEventCallbacks with_requests{on_ready, on_disconnected, on_errored,
                                              nullptr,  nullptr,         on_join_request};
    Discord_Initialize("1234", &with_requests, 0, nullptr);
    ASSERT_TRUE(server.wait_for_commands("SUBSCRIBE", 1));
    EXPECT_EQ(server.commands("SUBSCRIBE")[0].json()["evt"], "ACTIVITY_JOIN_REQUEST");

    // A DISPATCH of that event carrying a user object is turned into the join-request callback
    // with the user's name.
    server.send_json(1, {{"cmd", "DISPATCH"},
                         {"evt", "ACTIVITY_JOIN_REQUEST"},
                         {"data", {{"user", {{"id", "5"}, {"username", "friend"}}}}}});
    EXPECT_EQ(events(2),
              (std::vector<std::string>{"ready listener 123456789012345678", "join request friend"}));

    // Replying yes sends SEND_ACTIVITY_JOIN_INVITE for the user id given here.
    Discord_Respond("5", DISCORD_REPLY_YES);
    ASSERT_TRUE(server.wait_for_commands("SEND_ACTIVITY_JOIN_INVITE", 1));
    EXPECT_EQ(server.commands("SEND_ACTIVITY_JOIN_INVITE")[0].json()["args"]["user_id"], "5");
}

// Callbacks run without the client's locks: one that takes a lock held by a thread that is
// shutting the client down must not hang either of them.
std::mutex owner_lock;
// Set before the callback takes owner_lock, so the test thread can see that ready arrived even
// while the callback is blocked on that lock.
std::atomic<bool> ready_seen{false};
void locking_ready(const DiscordUser*) {
    ready_seen = true;
    std::lock_guard lock(owner_lock);
    const DiscordRichPresence presence{};
    // Calls back into the client from inside a callback, with an all-default presence.
    Discord_UpdatePresence(&presence);
}

TEST_F(DiscordClientTest, ShutdownNeverRacesOrWaitsForCallbackDelivery) {
    const DiscordEventCallbacks locking{locking_ready, on_disconnected, on_errored,
                                        nullptr,       nullptr,         nullptr};
    std::atomic<bool> running{true};
    // A second thread pumps callbacks continuously, so deliveries overlap with Initialize and
    // Shutdown on the test thread.
    std::thread delivering([&] {
        while (running) {
            Discord_RunCallbacks();
            std::this_thread::yield();
        }
    });

    // Every third round waits for ready, so some rounds shut down while a ready callback may be
    // running and others shut down before the connection is up. Shutdown runs while holding
    // owner_lock, the lock locking_ready takes, so the test hangs if Shutdown waits for a blocked
    // callback.
    for (int round = 0; round < 15; ++round) {
        ready_seen = false;
        Discord_Initialize("1234", &locking, 0, nullptr);
        if (round % 3 == 0) {
            ASSERT_TRUE(test::wait_until([] { return ready_seen.load(); }));
        }
        std::lock_guard lock(owner_lock);
        Discord_Shutdown();
    }
    running = false;
    delivering.join();
    EXPECT_FALSE(Discord_Connected());
}

TEST_F(DiscordClientTest, RegistersAGameCommandOnlyForADecimalId) {
    // The command is stored as JSON with its quotes escaped, in the games directory under the
    // fixture's home directory.
    Discord_Register("1234", "/Applications/Corvala.app/run \"now\"");
    const auto file = dir / "Library/Application Support/discord/games/1234.json";
    EXPECT_EQ(test::read_file(file), R"({"command": "/Applications/Corvala.app/run \"now\""})");

    // An id that is not all decimal digits registers nothing, so this id writes no file outside
    // the games directory.
    Discord_Register("../../escape", "x");
    EXPECT_FALSE(std::filesystem::exists(dir / "Library/Application Support/escape.json"));
}

} // namespace
