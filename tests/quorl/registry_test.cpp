/*
 * Exercises the client's content registry against a local test server. It covers signed URLs for
 * registered paths and refusals of content the server's greeting does not allow. It also covers
 * unregistering and its callback, foreign or null handles, loss of registrations when the
 * connection drops, and registering before the client is started or greeted. The QuorlRegistry
 * fixture starts the client and waits for it to be ready before each test, so registrations go to
 * a greeted session. failure_of turns an expected exception into its message for exact comparison.
 */
#include <gmock/gmock.h>

#include "quorl_fixture.h"

namespace {

using namespace test::quorl;
using quorl::Client;

class QuorlRegistry : public testing::Test {
protected:
    void SetUp() override {
        client.start();
        // An assertion failure in SetUp ends the test if no greeting arrives within 5 s.
        ASSERT_TRUE(client.wait_until_ready(5000ms));
    }

    // The server is declared before the client, so it is constructed first and destroyed last; the
    // client's initialiser reads its address and options.
    QuorlTestServer server;
    Client client{server.address(), client_options(server)};
};

template <typename Exception>
std::string failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const Exception& e) {
        return e.what();
    }
    return "no exception";
}

TEST_F(QuorlRegistry, PublishesUnderASignedUrl) {
    const auto handle = client.register_content(buffer_source("cover"), info_for("ab12cd34"));
    // HMAC-SHA256 of "test-client-7/ab12cd34" keyed with "connection-secret", in URL-safe Base64.
    EXPECT_EQ(handle->url(), server.public_base_url() +
                                 "/test-client-7/Jyo0mq2XPLHrv9HlP65DqUnzlMT0QtxAjXLYRqI7_j8/ab12cd34");
    // The fixture's own signing must yield the same URL the client built, so both sides agree on
    // the signature scheme.
    EXPECT_EQ(handle->url(), server.signed_url("ab12cd34"));
    const auto other = client.register_content(buffer_source("cover"), info_for("ab12cd35"));
    // Compares everything before the last '/', which includes the signature: different paths must
    // get different signatures.
    EXPECT_NE(other->url().substr(0, other->url().rfind('/')),
              handle->url().substr(0, handle->url().rfind('/')));
    // content() lists both handles, in any order.
    EXPECT_THAT(client.content(), testing::UnorderedElementsAre(handle, other));
    EXPECT_TRUE(client.is_registered(handle));
}

TEST_F(QuorlRegistry, RefusesWhatTheServerDoesNotAccept) {
    using quorl::MalformedContentException;
    using quorl::UnacceptableContentException;
    const Greeting greeting = server.current_greeting();
    // A body of exactly max_content_size bytes is accepted; one byte more is refused, and the
    // message reports that size.
    const std::string largest(greeting.max_content_size, 'x');
    EXPECT_NO_THROW(client.register_content(buffer_source(largest), info_for("largest")));
    EXPECT_EQ(failure_of<UnacceptableContentException>(
                  [&] { client.register_content(buffer_source(largest + "x"), info_for("larger")); }),
              "content of this size is not accepted by the server: " + std::to_string(largest.size() + 1) +
                  " bytes");
    // A parameter right after the exact type is accepted. The loop shows that a change of case, a
    // space before ';', another type or an empty type are all refused.
    EXPECT_NO_THROW(client.register_content(buffer_source("x", "image/png;q=1"), info_for("param")));
    for (const char* type : {"IMAGE/PNG", "image/png ;q=1", "image/gif", ""}) {
        EXPECT_EQ(failure_of<UnacceptableContentException>(
                      [&] { client.register_content(buffer_source("x", type), info_for("type")); }),
                  "the content type is not accepted by the server")
            << type;
    }
    auto info = info_for("named");
    // An explicitly empty filename is refused.
    info.filename = "";
    EXPECT_EQ(
        failure_of<UnacceptableContentException>([&] { client.register_content(buffer_source("x"), info); }),
        "the attachment filename may not be empty");
    EXPECT_EQ(
        failure_of<MalformedContentException>([&] { client.register_content(nullptr, info_for("null")); }),
        "the content handle cannot be null");
    EXPECT_EQ(failure_of<MalformedContentException>(
                  [&] { client.register_content(buffer_source(""), info_for("zero")); }),
              "the content cannot have a size of zero");
    // "largest" is still registered from above, so any second registration under that path fails.
    EXPECT_EQ(failure_of<quorl::PathAlreadyRegisteredException>(
                  [&] { client.register_content(buffer_source("y"), info_for("largest")); }),
              "content under this path is already registered with this client");
    // Only "largest" and "param" were accepted; every refusal left the registry unchanged.
    EXPECT_EQ(client.content().size(), 2u) << "refusals leave the registry as it was";
}

TEST_F(QuorlRegistry, UnregisteringCallsBackOnceAndForgetsThePath) {
    const auto handle = client.register_content(buffer_source("cover"), info_for("abcd"));
    test::Counter unregistered;
    handle->on_unregistered([&] { unregistered.increment(); });
    // The callback has already run once when unregister_content returns.
    client.unregister_content(handle);
    EXPECT_EQ(unregistered.value(), 1);
    EXPECT_FALSE(client.is_registered(handle));
    client.unregister_content(handle);                          // not registered any more: nothing
    // A callback attached after unregistering runs immediately instead of being stored.
    handle->on_unregistered([&] { unregistered.increment(); }); // at once now
    EXPECT_EQ(unregistered.value(), 2);

    // The path is free again; the old handle does not reach the new registration.
    const auto again = client.register_content(buffer_source("cover"), info_for("abcd"));
    EXPECT_FALSE(client.is_registered(handle));
    // Unregistering the stale handle must not remove the new registration of the same path.
    client.unregister_content(handle);
    EXPECT_TRUE(client.is_registered(again));

    // A request for the live path completes before the path is unregistered.
    const auto id = server.request("abcd");
    ASSERT_TRUE(server.wait_finished(id).has_value());
    client.unregister_content(again);
    const auto after = server.wait_finished(server.request("abcd"));
    ASSERT_TRUE(after.has_value());
    EXPECT_TRUE(after->empty) << "an unregistered path gets an empty response";
    EXPECT_THAT(server.violations(), testing::IsEmpty());
}

TEST_F(QuorlRegistry, ForeignHandlesAreRefused) {
    // A ContentHandle the client did not create; unregistering it is refused by type rather than
    // ignored.
    struct Foreign : quorl::ContentHandle {
        std::string u;
        const std::string& url() const override { return u; }
        void on_served(std::function<void()>) override {}
        void on_unregistered(std::function<void()>) override {}
    };
    EXPECT_EQ(failure_of<quorl::MalformedContentException>(
                  [&] { client.unregister_content(std::make_shared<Foreign>()); }),
              "the content handle has the wrong type");
    // is_registered rejects null with the same message register_content uses.
    EXPECT_EQ(failure_of<quorl::MalformedContentException>([&] { client.is_registered(nullptr); }),
              "the content handle cannot be null");
}

TEST_F(QuorlRegistry, AClosedConnectionTakesEveryRegistrationWithIt) {
    const auto handle = client.register_content(buffer_source("cover"), info_for("abcd"));
    test::Signal unregistered;
    handle->on_unregistered([&] { unregistered.notify(); });
    // The drop comes from the server side; the client still fires the unregistered callback for
    // every handle.
    server.disconnect();
    EXPECT_TRUE(unregistered.wait());
    EXPECT_TRUE(client.content().empty());
    EXPECT_FALSE(client.is_registered(handle));
    // Registering waits for the reconnect and gives a new URL.
    const auto again = client.register_content(buffer_source("cover"), info_for("abcd"), 5000ms);
    EXPECT_TRUE(client.is_registered(again));
}

TEST(QuorlRegistration, NeedsAStartedClientThatBecomesReady) {
    QuorlTestServer server;
    QuorlLog log;
    Client client(server.address(), client_options(server));
    // Before start(), registration throws ClientNotStartedException even with a zero wait.
    EXPECT_EQ(failure_of<quorl::ClientNotStartedException>(
                  [&] { client.register_content(buffer_source("x"), info_for("abcd"), 0ms); }),
              "the client must be started");
    // The server withholds the greeting, so the client connects but never becomes ready.
    server.greeting(Greeting{.send = false});
    client.start();
    // Connected first: the short wait is for the greeting alone, however long the handshake took.
    ASSERT_TRUE(log.wait_for("qt: connected"));
    EXPECT_EQ(failure_of<quorl::TimeoutException>(
                  [&] { client.register_content(buffer_source("x"), info_for("abcd"), 300ms); }),
              "did not receive initial server message in time");
    // The timed-out registration left nothing in the registry.
    EXPECT_TRUE(client.content().empty());
}

} // namespace
