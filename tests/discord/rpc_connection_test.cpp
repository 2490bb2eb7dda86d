/*
 * Drives a single RpcConnection by hand against the fake Discord server to check the IPC framing.
 * It covers the handshake contents, ping replies, reassembly of frames split across reads, and the
 * code and message reported for each way a connection ends. Open is called repeatedly until the
 * connection is open, and Read is polled until a message arrives or the state becomes
 * Disconnected. The connection's connect and disconnect callbacks are plain functions that record
 * into the shared Reports, guarded by its mutex.
 */
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "discord/rpc_connection.h"
#include "support/discord/fake_discord_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;

// The connection's callbacks are plain functions, so what they report goes through here.
struct Reports {
    std::mutex mutex;
    std::vector<std::string> connects;
    std::vector<std::pair<int, std::string>> disconnects;

    static Reports& get() {
        static Reports reports;
        return reports;
    }
    void clear() {
        std::lock_guard lock(mutex);
        connects.clear();
        disconnects.clear();
    }
};

// Pulls data.user.username out of the ready message, recording an empty name if any level is
// missing.
void on_connect(discord::JsonDocument& ready) {
    auto& reports = Reports::get();
    std::lock_guard lock(reports.mutex);
    const auto* data = discord::get_object(ready, "data");
    const auto* user = data != nullptr ? discord::get_object(*data, "user") : nullptr;
    const char* name = user != nullptr ? discord::get_string(*user, "username") : nullptr;
    reports.connects.emplace_back(name != nullptr ? name : "");
}

void on_disconnect(int code, const char* message) {
    auto& reports = Reports::get();
    std::lock_guard lock(reports.mutex);
    reports.disconnects.emplace_back(code, message);
}

// Drives one connection by hand on the test thread against the fake server.
class FramingTest : public ::testing::Test {
protected:
    void SetUp() override {
        Reports::get().clear();
        // As in the client tests, only XDG_RUNTIME_DIR resolves, to the temp directory holding the
        // socket, and the fallback directory does not exist.
        base.set_search(
            [path = dir.path().string()](const std::string& name) -> std::optional<std::string> {
                return name == "XDG_RUNTIME_DIR" ? std::optional(path) : std::nullopt;
            },
            "/nonexistent");
        connection = std::make_unique<discord::RpcConnection>(&base);
        connection->set_application_id("1234567890");
        connection->set_callbacks(on_connect, on_disconnect);
    }

    void connect() {
        // The first Open sends the handshake and leaves the state at SentHandshake. Later Open
        // calls read the ready answer until IsOpen holds, and by then on_connect has recorded the
        // user.
        connection->Open();
        ASSERT_EQ(connection->state(), discord::RpcConnection::State::SentHandshake);
        ASSERT_TRUE(test::wait_until([&] {
            connection->Open();
            return connection->IsOpen();
        }));
    }

    // Reads until a message arrives or the connection closes.
    std::optional<std::string> read_message() {
        // Holds the cmd of the first message read, "" if the message has none, or nullopt if the
        // connection closed or wait_until gave up.
        std::optional<std::string> result;
        test::wait_until([&] {
            discord::JsonDocument message;
            if (connection->Read(message)) {
                const char* cmd = discord::get_string(message, "cmd");
                result = cmd != nullptr ? cmd : "";
                return true;
            }
            // Read returns false both when nothing has arrived yet and when the connection is
            // closed; the state tells the two apart.
            return connection->state() == discord::RpcConnection::State::Disconnected;
        });
        return result;
    }

    std::vector<std::pair<int, std::string>> disconnects() {
        std::lock_guard lock(Reports::get().mutex);
        return Reports::get().disconnects;
    }

    test::TempDir dir;
    test::FakeDiscordServer server{dir / "discord-ipc-0"};
    discord::BaseConnection base;
    std::unique_ptr<discord::RpcConnection> connection;
};

TEST_F(FramingTest, HandshakeNamesTheApplicationAndReadyConnects) {
    connect();
    const auto frames = server.frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].opcode, 0u);
    EXPECT_EQ(frames[0].payload, R"({"v":1,"client_id":"1234567890"})");
    std::lock_guard lock(Reports::get().mutex);
    EXPECT_EQ(Reports::get().connects, std::vector<std::string>{"listener"});
}

TEST_F(FramingTest, AnswersAPingWithItsPayloadAndReadsOn) {
    connect();
    // Opcode 3 is a ping. The connection answers it by itself while reading, and Read moves on to
    // the next frame instead of returning the ping.
    server.send_frame(3, R"({"ping":17})");
    server.send_json(1, {{"cmd", "AFTER_PING"}});
    EXPECT_EQ(read_message(), "AFTER_PING");

    // The reply is opcode 4 with the ping's payload unchanged.
    ASSERT_TRUE(server.wait_for([](const auto& s) { return s.frames().back().opcode == 4; }));
    EXPECT_EQ(server.frames().back().payload, R"({"ping":17})");
    EXPECT_TRUE(connection->IsOpen());
}

TEST_F(FramingTest, ReassemblesFramesSplitAcrossReads) {
    connect();
    const std::string first = test::FakeDiscordServer::encode(1, R"({"cmd":"FIRST","data":{"n":1}})");
    const std::string second = test::FakeDiscordServer::encode(1, R"({"cmd":"SECOND"})");
    const std::string stream = first + second;

    discord::JsonDocument message;
    // Cuts at 3 and 8 fall inside the first frame's eight-byte header, and the cut at 20 falls
    // inside its payload.
    for (const std::size_t cut : {3u, 8u, 20u}) {
        server.send_raw(stream.substr(0, cut));
        // A unix socket holds the bytes for the reader as soon as send_raw returns: this read takes
        // the incomplete frame in and must not report it.
        ASSERT_FALSE(connection->Read(message)) << cut;
        server.send_raw(stream.substr(cut));
        EXPECT_EQ(read_message(), "FIRST") << cut;
        EXPECT_EQ(read_message(), "SECOND") << cut;
    }
    EXPECT_TRUE(connection->IsOpen());
    EXPECT_TRUE(disconnects().empty());
}

TEST_F(FramingTest, RecordsWhyTheConnectionEnded) {
    using test::FakeDiscordServer;
    struct Case {
        const char* name;
        std::string bytes;
        bool peer_leaves; // the server drops the connection after sending
        std::pair<int, std::string> expected;
    };
    std::string oversized = FakeDiscordServer::encode(1, "{}");
    // Bytes 4 to 7 of the header are the length field, so only the declared length changes while
    // the payload stays "{}".
    oversized.replace(4, 4, std::string("\xf8\xff\x00\x00", 4)); // 65528: no room for the terminating zero
    // Each case expects exactly one disconnect report. A close frame passes on its code and
    // message, or 0 and "" when the code is not an integer. An unknown or handshake opcode, or an
    // oversized length, gives 2 "Bad ipc frame". A frame cut off by the peer leaving gives 2
    // "Partial data in frame", and a close with no bytes gives 1 "Pipe closed".
    const Case cases[] = {
        {"close frame",
         FakeDiscordServer::encode(2, R"({"code":4000,"message":"Invalid Client ID"})"),
         false,
         {4000, "Invalid Client ID"}},
        {"close frame without integer code", FakeDiscordServer::encode(2, R"({"code":"x"})"), false, {0, ""}},
        {"unknown opcode", FakeDiscordServer::encode(7, "{}"), false, {2, "Bad ipc frame"}},
        {"handshake opcode", FakeDiscordServer::encode(0, "{}"), false, {2, "Bad ipc frame"}},
        {"length beyond the frame", oversized, false, {2, "Bad ipc frame"}},
        {"truncated frame",
         FakeDiscordServer::encode(1, R"({"cmd":"CUT"})").substr(0, 12),
         true,
         {2, "Partial data in frame"}},
        {"peer gone", "", true, {1, "Pipe closed"}},
    };
    for (const auto& c : cases) {
        // Clearing first keeps only this case's disconnect report.
        Reports::get().clear();
        connect();
        if (!c.bytes.empty()) {
            server.send_raw(c.bytes);
        }
        if (c.peer_leaves) {
            server.drop();
        }
        EXPECT_EQ(read_message(), std::nullopt) << c.name;
        EXPECT_EQ(connection->state(), discord::RpcConnection::State::Disconnected) << c.name;
        EXPECT_EQ(disconnects(), (std::vector<std::pair<int, std::string>>{c.expected})) << c.name;
        // Drops the server side, so the next case's connect opens a new connection.
        server.drop();
    }
}

TEST_F(FramingTest, ANeverConnectedSocketReportsNoDisconnect) {
    server.stop();
    // With no server, the socket never connects and Open leaves the state Disconnected; Close then
    // reports nothing, because no connection was ever up.
    connection->Open();
    EXPECT_EQ(connection->state(), discord::RpcConnection::State::Disconnected);
    connection->Close();
    EXPECT_TRUE(disconnects().empty());
}

} // namespace
