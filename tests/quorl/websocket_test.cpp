/*
 * Exercises the websocket client against a local test server, raw websocket peers and a closed
 * port, covering opening and refusals, reconnect delays, races between start and stop, the
 * incoming size cap, throwing callbacks and the order of sends. Each test builds a Client from
 * WebsocketOptions and attaches callbacks, often through Events, which counts opens and closes and
 * collects messages under a mutex. It then calls start and waits on counters, on the server's own
 * records or on lines captured by QuorlLog. Many checks compare log text exactly, so they depend
 * on the client's wording.
 */
#include <gmock/gmock.h>

#include "quorl/websocket/client.h"
#include "quorl_fixture.h"
#include "support/quorl/raw_websocket_peer.h"
#include "support/temp_dir.h"

namespace {

using namespace test::quorl;
using quorl::WebsocketOptions;
using quorl::websocket::Client;

// Options that reach the test server: its login as basic authorization and its CA bytes, which the
// TLS check needs, as the wrong-authority test shows; the connect timeout bounds an attempt that
// hangs.
WebsocketOptions websocket_options(const QuorlTestServer& server) {
    WebsocketOptions options;
    options.basic_authorization = server.login();
    options.ca_certificate = server.ca_certificate();
    options.connect_timeout = 5000ms;
    return options;
}

// Records a websocket client's events.
struct Events {
    test::Counter opens;
    test::Counter closes;
    std::mutex mutex;
    std::vector<std::string> messages;

    // The callbacks capture this, so Events must outlive the client's use of them; messages may
    // arrive on the transport thread, hence the lock around the vector.
    void attach(Client& client) {
        client.on_open([this] { opens.increment(); });
        client.on_close([this] { closes.increment(); });
        client.on_message([this](const std::string& bytes) {
            std::lock_guard lock(mutex);
            messages.push_back(bytes);
        });
    }
    // Returns a copy, so callers can index it while messages keep arriving.
    std::vector<std::string> received() {
        std::lock_guard lock(mutex);
        return messages;
    }
};

// With no greeting, the only messages are the two sent raw: one binary frame and one text frame,
// both expected unchanged at the same on_message callback.
TEST(QuorlWebsocket, OpensWithLoginAndUserAgentAndDeliversTextLikeBinary) {
    QuorlTestServer server;
    server.greeting(Greeting{.send = false});
    Events events;
    Client client(server.address(), websocket_options(server));
    events.attach(client);
    client.start();
    ASSERT_TRUE(events.opens.wait_for(1));
    ASSERT_TRUE(server.wait_for_open(1));
    EXPECT_THAT(server.refusals(), testing::IsEmpty());

    client.start(); // connected already: nothing new
    server.send_raw(std::string("\x0a\x00", 2));
    server.send_raw("text bytes", true);
    ASSERT_TRUE(test::wait_until([&] { return events.received().size() == 2; }));
    EXPECT_EQ(events.received()[0], std::string("\x0a\x00", 2));
    EXPECT_EQ(events.received()[1], "text bytes");
    EXPECT_EQ(server.connections(), 1);

    // Replacing a callback is refused with runtime_error while connected and accepted once the
    // close has been reported.
    EXPECT_THROW(client.on_message(nullptr), std::runtime_error);
    client.stop();
    ASSERT_TRUE(events.closes.wait_for(1));
    EXPECT_NO_THROW(client.on_message(nullptr));
    EXPECT_EQ(client.send_binary("x", 1), 0) << "nothing is sent while not connected";
}

// Every case must fail before any socket opens: an address that is not a websocket URL or does not
// parse, a login over unencrypted ws to a host that is not loopback, or an authority that cannot
// be loaded because the file is missing, has no valid body or is given as empty bytes.
TEST(QuorlWebsocket, RefusesWhatItCannotOpenSafely) {
    struct Case {
        const char* name;
        std::string address;
        std::function<void(WebsocketOptions&)> change;
        const char* line;
    };
    test::TempDir dir;
    // Has the certificate header but a body that does not load, for the "unreadable authority"
    // case.
    const auto garbage = dir.write("not-a-certificate.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n");
    const std::vector<Case> cases = {
        {"scheme", "https://127.0.0.1:9/v0", [](WebsocketOptions&) {},
         "qt: the websocket address is invalid address=https://127.0.0.1:9/v0"},
        {"no url", "ws://[::1", [](WebsocketOptions&) {}, "qt: the websocket address is invalid"},
        {"login in clear", "ws://proxy.example:9/v0",
         [](WebsocketOptions& o) { o.basic_authorization = "user:secret"; },
         "qt: refusing to send credentials without encryption address=ws://proxy.example:9/v0"},
        {"missing authority", "wss://127.0.0.1:9/v0",
         [&](WebsocketOptions& o) { o.ca_certificate_path = (dir / "absent.pem").string(); },
         "qt: the certificate authority could not be loaded"},
        {"unreadable authority", "wss://127.0.0.1:9/v0",
         [&](WebsocketOptions& o) { o.ca_certificate_path = garbage.string(); },
         "qt: the certificate authority could not be loaded"},
        {"empty authority bytes", "wss://127.0.0.1:9/v0", [](WebsocketOptions& o) { o.ca_certificate = ""; },
         "qt: the certificate authority could not be loaded path=<null>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuorlLog log;
        WebsocketOptions options;
        // A short delay makes any scheduled retry appear in the log within the 100 ms checked
        // below.
        options.reconnect_delay = 10ms;
        c.change(options);
        Events events;
        Client client(c.address, options);
        events.attach(client);
        client.start();
        ASSERT_TRUE(log.wait_for(c.line));
        // The last logged line is checked for ERROR level, not for its text.
        EXPECT_EQ(log.lines().back().level, quorl::LogLevel::ERROR);
        // Nothing was opened, so nothing closes and nothing retries.
        EXPECT_FALSE(log.wait_for("automatic reconnect", 100ms));
        EXPECT_EQ(events.opens.value(), 0);
        EXPECT_EQ(events.closes.value(), 0);
    }
}

// An authority from a separately generated CA makes the TLS handshake fail: a close without an
// open, no connection counted by the server, and at least one ssl error line.
TEST(QuorlWebsocket, TrustsOnlyTheConfiguredAuthority) {
    QuorlTestServer server;
    auto options = websocket_options(server);
    options.ca_certificate = make_test_certificates("Another CA").ca_certificate;
    QuorlLog log;
    Events events;
    Client client(server.address(), options);
    events.attach(client);
    client.start();
    ASSERT_TRUE(events.closes.wait_for(1));
    EXPECT_EQ(events.opens.value(), 0);
    EXPECT_EQ(server.connections(), 0);
    EXPECT_GE(log.count("qt: ssl error: "), 1);
}

// The ":/" path names a resource built into the program; the test only requires that loading it
// logs no authority error.
TEST(QuorlWebsocket, TheProgramsAuthorityIsAResource) {
    WebsocketOptions options;
    options.ca_certificate_path = ":/identities/proxy-clients-cert-20240801.pem";
    QuorlLog log;
    // Nothing listens at port 9: the attempt fails at the connection, not at the authority.
    Events events;
    Client client("wss://127.0.0.1:9/v0", options);
    events.attach(client);
    client.start();
    ASSERT_TRUE(events.closes.wait_for(1));
    EXPECT_EQ(log.count("certificate authority could not be loaded"), 0);
}

// The delays of the "automatic reconnect" lines against a port that refuses every connection.
std::vector<std::string> reconnect_lines(std::optional<std::chrono::milliseconds> max_delay, int count) {
    QuorlLog log;
    WebsocketOptions options;
    // A 20 ms base: the first retry is immediate and later ones double up to max_delay, as the
    // test below expects.
    options.reconnect_delay = 20ms;
    options.max_reconnect_delay = max_delay;
    Client client("ws://127.0.0.1:9/v0", options);
    client.start();
    EXPECT_TRUE(log.wait_for_count("automatic reconnect", count));
    client.stop();
    auto lines = log.matching("automatic reconnect");
    // Keeps exactly count lines, dropping any logged between the wait and stop.
    lines.resize(static_cast<std::size_t>(count));
    return lines;
}

TEST(QuorlWebsocket, ReconnectDelaysGrowToTheirLimit) {
    // With a 160 ms limit the delays run 0, 20, 40, 80, 160, then stay at 160; with no limit every
    // retry after the first waits the base 20 ms.
    EXPECT_THAT(reconnect_lines(160ms, 6), testing::ElementsAre("qt: automatic reconnect count=1 delay=0",
                                                                "qt: automatic reconnect count=2 delay=20",
                                                                "qt: automatic reconnect count=3 delay=40",
                                                                "qt: automatic reconnect count=4 delay=80",
                                                                "qt: automatic reconnect count=5 delay=160",
                                                                "qt: automatic reconnect count=6 delay=160"));
    EXPECT_THAT(reconnect_lines(std::nullopt, 4),
                testing::ElementsAre(
                    "qt: automatic reconnect count=1 delay=0", "qt: automatic reconnect count=2 delay=20",
                    "qt: automatic reconnect count=3 delay=20", "qt: automatic reconnect count=4 delay=20"));
}

// websocket_options sets no reconnect_delay, so after the server drops the connection no second
// connection comes within 200 ms until start is called.
TEST(QuorlWebsocket, WithoutAReconnectDelayOnlyStartOpensAgain) {
    QuorlTestServer server;
    server.greeting(Greeting{.send = false});
    Events events;
    Client client(server.address(), websocket_options(server));
    events.attach(client);
    client.start();
    ASSERT_TRUE(server.wait_for_open(1));
    server.disconnect();
    ASSERT_TRUE(events.closes.wait_for(1));
    EXPECT_FALSE(server.wait_for_connections(2, 200ms));
    client.start();
    EXPECT_TRUE(server.wait_for_connections(2));
}

TEST(QuorlWebsocket, StopCancelsAPendingReconnect) {
    QuorlLog log;
    WebsocketOptions options;
    options.reconnect_delay = 100ms;
    Client client("ws://127.0.0.1:9/v0", options);
    client.start();
    ASSERT_TRUE(log.wait_for_count("automatic reconnect", 1)); // the immediate one; 100 ms wait follows
    // Two "disconnected" lines mean the first attempt and the immediate retry have failed, so the
    // 100 ms wait is now pending.
    ASSERT_TRUE(log.wait_for_count("qt: disconnected", 2));
    client.stop();
    // No second reconnect within 400 ms, four times the delay, shows stop cancelled the pending
    // timer.
    EXPECT_FALSE(log.wait_for_count("automatic reconnect", 2, 400ms));
}

// Callers that start a client again and again while it waits for its next attempt (a pipeline run
// per media change, say) do not cut the wait short.
TEST(QuorlWebsocket, StartDoesNotBypassAPendingReconnect) {
    QuorlLog log;
    WebsocketOptions options;
    options.reconnect_delay = 300ms;
    Client client("ws://127.0.0.1:9/v0", options);
    client.start();
    ASSERT_TRUE(log.wait_for_count("qt: disconnected", 2)); // the first attempt and the immediate retry
    // Twenty starts during the 300 ms wait.
    for (int i = 0; i < 20; ++i) {
        client.start();
    }
    ASSERT_TRUE(log.wait_for("automatic reconnect count=2"));
    // Counts failed attempts logged before the second scheduled reconnect; exactly 2 means none of
    // the twenty starts opened an attempt of its own.
    int attempts = 0;
    for (const auto& line : log.lines()) {
        if (line.text.find("automatic reconnect count=2") != std::string::npos) {
            break;
        }
        attempts += line.text == "qt: disconnected" ? 1 : 0;
    }
    EXPECT_EQ(attempts, 2);
    client.stop();
}

// A start while the last connection is still closing drops that connection before it opens the next
// one. A stop that comes in meanwhile (here while the drop runs the close callback) stays a stop.
TEST(QuorlWebsocket, AStopWhileAnOpeningDropsAClosingConnectionIsNotLost) {
    RawWebsocketPeer peer(RawWebsocketPeer::Mode::Deaf);
    QuorlLog log;
    WebsocketOptions options;
    options.connect_timeout = 5000ms; // bounds the close
    Client client(peer.address(), options);
    test::Counter opens;
    test::Signal dropping;
    test::Signal stopped;
    client.on_open([&] { opens.increment(); });
    // Only the first close callback signals and then blocks until the test has called stop again,
    // holding the drop open while that stop arrives; later closes return at once.
    client.on_close([&] {
        if (!dropping.is_set()) {
            dropping.notify();
            stopped.wait();
        }
    });
    client.start();
    ASSERT_TRUE(opens.wait_for(1));
    // More than the peer's buffers and ours take in: the close waits for it to be written.
    const std::string chunk(1024 * 1024, 'x');
    // Sixteen 1 MiB sends, each expected to report bytes queued.
    for (int i = 0; i < 16; ++i) {
        ASSERT_GT(client.send_binary(chunk.data(), chunk.size()), 0);
    }
    client.stop();
    ASSERT_TRUE(log.wait_for("qt: socket state: closing"));
    client.start();
    ASSERT_TRUE(dropping.wait());
    client.stop();
    stopped.notify();
    // No second open within 500 ms shows the stop made during the drop won over the start that
    // caused it.
    EXPECT_FALSE(opens.wait_for(2, 500ms)) << "a stopped client opened a connection";

    // The client still works afterwards: a fresh start opens and the peer counts a second
    // handshake.
    client.start();
    EXPECT_TRUE(opens.wait_for(2));
    EXPECT_TRUE(test::wait_until([&] { return peer.handshakes() >= 2; }));
    client.stop();
}

TEST(QuorlWebsocket, TerminateAbortsAndAStartedClientComesBack) {
    QuorlTestServer server;
    server.greeting(Greeting{.send = false});
    auto options = websocket_options(server);
    options.reconnect_delay = 50ms;
    Events events;
    Client client(server.address(), options);
    events.attach(client);
    client.start();
    ASSERT_TRUE(events.opens.wait_for(1));
    // terminate returns only after the close callback has run, as the check below requires.
    client.terminate();
    EXPECT_GE(events.closes.value(), 1) << "terminate returns after the abort";
    // The client was started and has a 50 ms reconnect delay, so after the abort it opens again on
    // its own.
    EXPECT_TRUE(events.opens.wait_for(2));
    client.stop();
}

TEST(QuorlWebsocket, AMessageOverItsCapIsNeverDeliveredAndEndsTheConnection) {
    QuorlTestServer server;
    server.greeting(Greeting{.send = false});
    Events events;
    Client client(server.address(), websocket_options(server));
    events.attach(client);
    client.start();
    ASSERT_TRUE(server.wait_for_open(1));

    // A message of exactly max_incoming_message_size is delivered; one byte more closes the
    // connection and the count of received messages stays 1.
    const std::string at_cap(quorl::websocket::max_incoming_message_size, 'a');
    server.send_raw(at_cap);
    ASSERT_TRUE(test::wait_until([&] { return events.received().size() == 1; }));
    server.send_raw(at_cap + "b");
    ASSERT_TRUE(events.closes.wait_for(1));
    EXPECT_EQ(events.received().size(), 1u);
}

TEST(QuorlWebsocket, CallbackExceptionsAreLoggedAndTheNextMessageArrives) {
    QuorlTestServer server;
    server.greeting(Greeting{.send = false});
    QuorlLog log;
    test::Counter delivered;
    Client client(server.address(), websocket_options(server));
    client.on_message([&](const std::string& bytes) {
        delivered.increment();
        if (bytes == "throw") {
            throw std::runtime_error("bad callback");
        }
    });
    client.start();
    ASSERT_TRUE(server.wait_for_open(1));
    // One throwing binary message, one throwing text message, then a plain one; each exception is
    // logged with its callback's name and delivery goes on, so delivered reaches 3.
    server.send_raw("throw");
    server.send_raw("throw", true);
    server.send_raw("fine");
    ASSERT_TRUE(delivered.wait_for(3));
    // Waiting for the text callback's line makes sure both log counts below are complete.
    ASSERT_TRUE(log.wait_for("on_text_message_received"));
    EXPECT_EQ(log.count("qt: uncaught exception in on_binary_message_received callback: bad callback"), 1);
    EXPECT_EQ(log.count("qt: uncaught exception in on_text_message_received callback: bad callback"), 1);
}

TEST(QuorlWebsocket, SendsFromTheTransportThreadAndFromOthersKeepTheirOrder) {
    QuorlTestServer server;
    server.greeting(Greeting{.send = false});
    test::Signal opened;
    Client client(server.address(), websocket_options(server));
    client.on_open([&] { opened.notify(); });
    client.on_message([&](const std::string&) {
        // Inside a callback, on the transport thread: must not wait for itself.
        const std::string bytes = std::string("\x0a\x02\x08\x01", 4);
        client.send_binary(bytes.data(), bytes.size());
    });
    client.start();
    ASSERT_TRUE(opened.wait());
    // Ids 2 to 40 are sent from the test thread; "ping me" then makes on_message send one more
    // from the transport thread, 40 messages in all.
    for (int id = 2; id <= 40; ++id) {
        quorl::ClientMessage message;
        message.mutable_empty_response()->set_request_id(static_cast<std::uint64_t>(id));
        const std::string bytes = message.SerializeAsString();
        ASSERT_GT(client.send_binary(bytes.data(), bytes.size()), 0);
    }
    server.send_raw("ping me");
    ASSERT_TRUE(test::wait_until([&] { return server.received().size() == 40; }));
    const auto received = server.received();
    // The server received them in send order, so index id - 2 holds request id.
    for (int id = 2; id <= 40; ++id) {
        EXPECT_EQ(received[static_cast<std::size_t>(id - 2)].empty_response().request_id(),
                  static_cast<std::uint64_t>(id));
    }
    // The callback's message comes after every test-thread send and reads back as request id 1.
    EXPECT_EQ(received.back().empty_response().request_id(), 1u);
}

// The peer refuses the login but keeps the socket open; the client must abort it, log a socket
// error and retry, giving at least two closes and two handshakes with no open.
TEST(QuorlWebsocket, ARefusedLoginThatKeepsTheSocketOpenIsAbortedAndRetried) {
    RawWebsocketPeer peer(RawWebsocketPeer::Mode::Unauthorized);
    QuorlLog log;
    WebsocketOptions options;
    options.basic_authorization = "user:wrong"; // plain ws, but to a loopback host
    options.reconnect_delay = 20ms;
    Events events;
    Client client(peer.address(), options);
    events.attach(client);
    client.start();
    EXPECT_TRUE(events.closes.wait_for(2));
    EXPECT_TRUE(test::wait_until([&] { return peer.handshakes() >= 2; }));
    EXPECT_EQ(events.opens.value(), 0);
    EXPECT_GE(log.count("qt: socket error: "), 1);
}

TEST(QuorlWebsocket, ASilentServerIsDroppedAfterAMissedPong) {
    RawWebsocketPeer peer(RawWebsocketPeer::Mode::Silent);
    QuorlLog log;
    WebsocketOptions options;
    options.ping_interval = 50ms;
    Events events;
    Client client(peer.address(), options);
    events.attach(client);
    client.start();
    ASSERT_TRUE(events.opens.wait_for(1));
    ASSERT_TRUE(log.wait_for("qt: server did not respond, attempting to reconnect"));
    // The match position equals the prefix length, so "last_pong_time=0" follows the prefix
    // directly: no pong ever came.
    EXPECT_EQ(log.matching("server did not respond")[0].find("last_pong_time=0 last_ping_time="),
              std::string("qt: server did not respond, attempting to reconnect ").size());
    // Closed and opened again at once, without a reconnect delay configured.
    EXPECT_TRUE(events.closes.wait_for(1));
    EXPECT_TRUE(events.opens.wait_for(2));
    EXPECT_TRUE(test::wait_until([&] { return peer.handshakes() >= 2; }));
    EXPECT_GT(peer.frames_received(), 0u) << "pings were sent";
}

} // namespace
