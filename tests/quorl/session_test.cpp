/*
 * Covers the client's session lifecycle against the test server. It covers start and stop, waiting
 * for the greeting, and the first failed connection. It also covers greetings that fail the client
 * for good, broken messages that restart the session on a new connection, restart backoff, stale
 * messages after a stop, and idle disconnects. SessionEvents counts the ready, disconnect and
 * failure callbacks. Tests use these counts to tell a restart (ready rises, failures stay zero)
 * from a permanent failure (failures rise, client not running, no new connection). Log lines
 * captured by QuorlLog are compared verbatim.
 */
#include <gmock/gmock.h>

#include "quorl_fixture.h"
#include "support/quorl/raw_websocket_peer.h"

namespace {

using namespace test::quorl;
using quorl::Client;

// The client's three session callbacks, counted.
struct SessionEvents {
    test::Counter ready;
    test::Counter disconnects;
    test::Counter failures;

    // The callbacks capture this; every test declares SessionEvents before the client, so it is
    // destroyed after the client.
    void attach(Client& client) {
        client.on_ready([this] { ready.increment(); });
        client.on_disconnect([this] { disconnects.increment(); });
        client.on_failed([this] { failures.increment(); });
    }
};

TEST(QuorlSession, BecomesReadyOnceGreeted) {
    QuorlTestServer server;
    QuorlLog log;
    SessionEvents events;
    Client client(server.address(), client_options(server));
    events.attach(client);
    // Waiting before start() throws ClientNotStartedException instead of waiting or returning
    // false.
    EXPECT_THROW(
        {
            try {
                client.wait_until_ready(100ms);
            } catch (const quorl::ClientNotStartedException& e) {
                EXPECT_STREQ(e.what(), "the client must be started");
                throw;
            }
        },
        quorl::ClientNotStartedException);
    client.start();
    // A second start while running opens no second connection.
    client.start();
    EXPECT_TRUE(client.wait_until_ready(5000ms)) << "had to wait";
    // The result says whether the call had to wait, not whether the client is ready: true on the
    // first wait, false once it is ready already.
    EXPECT_FALSE(client.wait_until_ready(0ms)) << "ready already";
    EXPECT_TRUE(client.running());
    EXPECT_EQ(events.ready.value(), 1);
    EXPECT_EQ(server.connections(), 1) << "two starts open one connection";
    EXPECT_THAT(log.matching("ready base_url="),
                testing::ElementsAre("ready base_url=" + server.public_base_url() + " cid=test-client-7"));

    // stop() fires on_disconnect once; a second stop logs nothing more.
    client.stop();
    ASSERT_TRUE(events.disconnects.wait_for(1));
    EXPECT_TRUE(log.wait_for("client stopped"));
    EXPECT_FALSE(client.running());
    client.stop(); // stopped already: nothing
    EXPECT_EQ(log.count("client stopped"), 1);
}

TEST(QuorlSession, ASilentServerTimesTheWaitOut) {
    QuorlTestServer server;
    server.greeting(Greeting{.send = false});
    QuorlLog log;
    Client client(server.address(), client_options(server));
    client.start();
    // Connected first: the short wait is for the greeting alone, however long the handshake took.
    ASSERT_TRUE(log.wait_for("qt: connected"));
    try {
        // Throws a TimeoutException with a fixed message instead of returning false.
        client.wait_until_ready(300ms);
        FAIL() << "ready without a greeting";
    } catch (const quorl::TimeoutException& e) {
        EXPECT_STREQ(e.what(), "did not receive initial server message in time");
    }
}

TEST(QuorlSession, AFailedFirstAttemptSaysHowItWillRetry) {
    QuorlLog log;
    quorl::ClientOptions options;
    options.connect_timeout = 10000ms;
    options.reconnect_delay = 5000ms;
    options.max_reconnect_delay = 60000ms;
    // No server is expected to accept connections at this address.
    Client client("wss://127.0.0.1:9/v0", options);
    client.start();
    try {
        // ClientNotConnectedException arrives once the first attempt has failed, rather than after
        // the full 5 s.
        client.wait_until_ready(5000ms);
        FAIL() << "connected to nothing";
    } catch (const quorl::ClientNotConnectedException& e) {
        EXPECT_STREQ(e.what(), "the client is not connected");
    }
    ASSERT_TRUE(log.wait_for("initial connection attempt failed"));
    EXPECT_THAT(
        log.matching("initial connection attempt failed"),
        testing::ElementsAre("initial connection attempt failed retrying=1 address=wss://127.0.0.1:9/v0 "
                             "conn_timeout=10000 reconn_delay=5000 max_reconn_delay=60000"));
    ASSERT_TRUE(log.wait_for_count("qt: disconnected", 2)); // the immediate retry fails as well
    // The first failure is logged only once, under its own message, and never as a plain
    // "connection failed".
    EXPECT_EQ(log.count("connection failed"), 0);
    EXPECT_EQ(log.count("initial connection attempt failed"), 1);
}

// Greetings the client must not accept: it gives up for good and says why.
TEST(QuorlSession, UnacceptableGreetingsFailTheClient) {
    struct Case {
        const char* name;
        std::function<void(Greeting&)> change;
        // Copied into the client's min_cache_duration; nullopt leaves no minimum for the case.
        std::optional<std::chrono::seconds> min_cache_duration;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"no constraints", [](Greeting& g) { g.constraints = false; }, std::nullopt,
         "the server did not send any constraints"},
        {"no caching", [](Greeting& g) { g.cache_duration = 0; }, 20s,
         "the server does not support response caching"},
        {"caching too short", [](Greeting& g) { g.cache_duration = 19; }, 20s,
         "the server does not cache responses long enough"},
        {"second greeting", [](Greeting& g) { g.twice = true; }, std::nullopt,
         "protocol: received more than one Hello message"},
        {"chunk size 0", [](Greeting& g) { g.chunk_size = 0; }, std::nullopt,
         "the server sent an unacceptable chunk size chunk_size=0"},
        {"chunk size over 1 MiB", [](Greeting& g) { g.chunk_size = 1024 * 1024 + 1; }, std::nullopt,
         "the server sent an unacceptable chunk size chunk_size=1048577"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuorlTestServer server;
        Greeting greeting;
        c.change(greeting);
        server.greeting(greeting);
        QuorlLog log;
        auto options = client_options(server);
        options.min_cache_duration = c.min_cache_duration;
        SessionEvents events;
        Client client(server.address(), options);
        events.attach(client);
        client.start();
        ASSERT_TRUE(events.failures.wait_for(1));
        EXPECT_FALSE(client.running());
        ASSERT_EQ(log.count(c.line), 1);
        EXPECT_TRUE(server.wait_for_open(0));
        // A failed client makes no second connection.
        EXPECT_FALSE(server.wait_for_connections(2, 200ms)) << "a failed client stays down";
    }
}

TEST(QuorlSession, ACacheDurationAtTheMinimumIsAccepted) {
    QuorlTestServer server;
    server.greeting(Greeting{.cache_duration = 20});
    auto options = client_options(server);
    options.min_cache_duration = 20s;
    Client client(server.address(), options);
    client.start();
    EXPECT_TRUE(client.wait_until_ready(5000ms));
}

TEST(QuorlSession, AFirstMessageThatIsNoGreetingFailsTheClient) {
    QuorlTestServer server;
    server.greeting(Greeting{.send = false});
    QuorlLog log;
    SessionEvents events;
    Client client(server.address(), client_options(server));
    events.attach(client);
    client.start();
    ASSERT_TRUE(server.wait_for_open(1));
    // Connected but not greeted, so the first message the client receives is a request.
    ASSERT_TRUE(test::wait_until([&] { return log.count("qt: connected") == 1; }));
    server.request("abcd");
    ASSERT_TRUE(events.failures.wait_for(1));
    EXPECT_EQ(log.count("protocol: first message is not a Hello message"), 1);
}

// Faults after which the client starts the session over on a new connection.
TEST(QuorlSession, BrokenMessagesRestartTheSession) {
    struct Case {
        const char* name;
        std::function<void(QuorlTestServer&)> fault;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"garbage", [](QuorlTestServer& s) { s.send_raw("\xff\xff\xff"); },
         "failed to parse server message cid=test-client-7"},
        {"unknown member", [](QuorlTestServer& s) { s.send_raw(std::string("\x32\x00", 2)); },
         "protocol: unrecognized server message data_case=0 cid=test-client-7"},
        {"close", [](QuorlTestServer& s) { s.close_message("going away\nFATAL forged"); },
         "connection closed by server message=\"going away\\nFATAL forged\" cid=test-client-7"},
        {"duplicate request id",
         [](QuorlTestServer& s) {
             // Two requests with the same id on one connection.
             s.request("abcd", 5);
             s.request("abcd", 5);
         },
         "protocol: request id already in use rid=5 cid=test-client-7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuorlTestServer server;
        QuorlLog log;
        SessionEvents events;
        Client client(server.address(), client_options(server));
        events.attach(client);
        client.start();
        ASSERT_TRUE(client.wait_until_ready(5000ms));
        const auto handle = client.register_content(buffer_source("cover"), info_for("abcd"));
        test::Signal unregistered;
        handle->on_unregistered([&] { unregistered.notify(); });
        c.fault(server);
        ASSERT_TRUE(log.wait_for(c.line));
        // Each fault drops the registration, reconnects and greets again, and never counts as a
        // failure.
        EXPECT_TRUE(unregistered.wait()) << "a restart drops the registered content";
        ASSERT_TRUE(events.ready.wait_for(2));
        EXPECT_EQ(server.connections(), 2);
        EXPECT_EQ(events.failures.value(), 0);
        EXPECT_TRUE(client.content().empty());
        EXPECT_FALSE(client.is_registered(handle));
    }
}

TEST(QuorlSession, ARestartRequestedTwiceRestartsOnce) {
    QuorlTestServer server;
    QuorlLog log;
    SessionEvents events;
    Client client(server.address(), client_options(server));
    events.attach(client);
    client.start();
    ASSERT_TRUE(client.wait_until_ready(5000ms));
    // Two faults sent together on one connection: the second arrives while the restart for the
    // first is pending (or after it closed the connection), never on the next connection.
    server.send_raw_together({"\xff\xff\xff", "\xff\xff\xff"});
    ASSERT_TRUE(events.ready.wait_for(2));
    // No third ready within 200 ms.
    EXPECT_FALSE(events.ready.wait_for(3, 200ms));
    // The skip line appears at most once, depending on whether the second fault arrived before the
    // first restart closed the connection.
    EXPECT_LE(log.count("manager: already restarting, skipping restart"), 1);
    EXPECT_EQ(server.connections(), 2);
}

// A server that accepts the handshake and breaks every session at once is not hammered: restarts
// wait for the growing reconnect delay, which only a healthy connection resets.
TEST(QuorlSession, RestartsBackOffLikeReconnects) {
    QuorlTestServer server;
    QuorlLog log;
    auto options = client_options(server);
    options.reconnect_delay = 40ms;
    options.max_reconnect_delay = 10000ms;
    SessionEvents events;
    Client client(server.address(), options);
    events.attach(client);
    client.start();
    // Each round waits for its own ready, breaks the session, then waits for the disconnect.
    for (int round = 1; round <= 5; ++round) {
        ASSERT_TRUE(events.ready.wait_for(round));
        server.send_raw("\xff\xff\xff");
        ASSERT_TRUE(events.disconnects.wait_for(round));
    }
    ASSERT_TRUE(log.wait_for_count("automatic reconnect", 5));
    // The first reconnect waits 0 ms. Reconnect n ≥ 2 waits 40 × 2^(n−2) ms: 40, 80, 160, 320,
    // well below the 10000 ms cap.
    EXPECT_THAT(log.matching("automatic reconnect"),
                testing::ElementsAre(
                    "qt: automatic reconnect count=1 delay=0", "qt: automatic reconnect count=2 delay=40",
                    "qt: automatic reconnect count=3 delay=80", "qt: automatic reconnect count=4 delay=160",
                    "qt: automatic reconnect count=5 delay=320"));
}

// A message that was on its way when the client stopped belongs to a connection that is gone: it
// must not count as a broken greeting of the next one and turn the client off for good.
TEST(QuorlSession, MessagesOfAClosedConnectionAreDropped) {
    QuorlTestServer server;
    QuorlLog log;
    SessionEvents events;
    Client client(server.address(), client_options(server));
    events.attach(client);
    // Twenty start/stop cycles, each with twenty requests still arriving as the client stops.
    for (int round = 1; round <= 20; ++round) {
        client.start();
        ASSERT_NO_THROW(client.wait_until_ready(5000ms));
        // A burst of requests that are still arriving while the client stops.
        for (int i = 0; i < 20; ++i) {
            server.request("none");
        }
        client.stop();
        ASSERT_TRUE(events.disconnects.wait_for(round));
    }
    client.start();
    EXPECT_NO_THROW(client.wait_until_ready(5000ms));
    EXPECT_EQ(events.failures.value(), 0);
    EXPECT_EQ(log.count("first message is not a Hello"), 0);
}

TEST(QuorlSession, AnIdleClientDisconnectsAndComesBackOnStart) {
    QuorlTestServer server;
    QuorlLog log;
    auto options = client_options(server);
    // With idle_without_content, a greeted client with nothing registered is idle at once, and
    // disconnects after 100 ms.
    options.disconnect_after_idle = 100ms;
    options.idle_without_content = true;
    SessionEvents events;
    Client client(server.address(), options);
    events.attach(client);
    client.start();
    ASSERT_TRUE(events.ready.wait_for(1));
    // Greeted with nothing registered: idle at once.
    ASSERT_TRUE(events.disconnects.wait_for(1));
    EXPECT_EQ(log.count("disconnecting after idle duration=100 cid=test-client-7"), 1);
    EXPECT_TRUE(client.running()) << "idle is not stopped";
    EXPECT_FALSE(server.wait_for_connections(2, 200ms)) << "no reconnect after an idle disconnect";

    // start() after an idle disconnect reconnects and greets again.
    client.start();
    ASSERT_TRUE(events.ready.wait_for(2));
    // Busy while content is registered, idle again once it is gone.
    const auto handle = client.register_content(buffer_source("cover"), info_for("abcd"));
    // While content is registered, no idle disconnect happens within 300 ms.
    EXPECT_FALSE(events.disconnects.wait_for(2, 300ms));
    client.unregister_content(handle);
    EXPECT_TRUE(events.disconnects.wait_for(2));
    client.idle(false);
}

TEST(QuorlSession, AnIdleRequestKeepsAWorkingClientUntilItsTimeIsUp) {
    QuorlTestServer server;
    auto options = client_options(server);
    options.disconnect_after_idle = 150ms;
    SessionEvents events;
    Client client(server.address(), options);
    events.attach(client);
    client.start();
    ASSERT_TRUE(events.ready.wait_for(1));
    // Without idle_without_content and with no idle() call, nothing disconnects.
    EXPECT_FALSE(events.disconnects.wait_for(1, 300ms)) << "not idle unless told";
    client.idle();
    // idle(false) right after idle() cancels the pending disconnect, so the 150 ms timer does not
    // fire within 300 ms.
    client.idle(false);
    EXPECT_FALSE(events.disconnects.wait_for(1, 300ms)) << "busy again before the time was up";
    client.idle();
    // A later idle() is left standing and disconnects once its 150 ms have passed.
    EXPECT_TRUE(events.disconnects.wait_for(1));
}

} // namespace
