/*
 * Tests an origin that listens on a loopback HTTP port and keeps a discovery file, coreProps.json,
 * pointing at that port. Each fixture test writes the file into a temporary folder, starts an
 * origin with short timings and hooks an OriginRecorder to its media and source callbacks;
 * TearDown destroys and joins it under a watchdog. The tests cover publishing the port, checks on
 * the Host header and body size, the control thread writing the port back or stopping when the
 * file fails, stopping early, and parsing the port.
 */
#include <filesystem>
#include <fstream>

#include <httplib.h>

#include <gmock/gmock.h>

#include "definitions/origins/origin_recorder.h"
#include "definitions/origins/tidal_steelseries_media_origin.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using definitions::origins::TidalSteelseriesMediaOrigin;
using definitions::origins::TidalSteelseriesTimings;
using test::within_watchdog;
using test::origins::OriginRecorder;
namespace fs = std::filesystem;

// A 20 ms control interval lets the control thread check the discovery file often; the 5 s
// timeouts leave room for slow machines.
constexpr TidalSteelseriesTimings fast{.control_interval = 20ms, .listen_timeout = 5s, .stop_timeout = 5s};

// Binding fails, as when no port of the loopback interface can be had.
class UnboundOrigin final : public TidalSteelseriesMediaOrigin {
public:
    using TidalSteelseriesMediaOrigin::TidalSteelseriesMediaOrigin;

protected:
    // Only binding is replaced, so everything else the origin does on start runs as usual.
    int bind_server(httplib::Server&) override { return -1; }
};

class TidalSteelseriesOriginTest : public testing::Test {
protected:
    void TearDown() override {
        // Destroy, join and reset all run under the watchdog, so a hung thread cannot stall the
        // suite.
        if (origin) {
            within_watchdog("destroying the origin", [&] {
                origin->destroy();
                origin->join();
                origin.reset();
            });
        }
    }

    // Writes a discovery file as the game engine leaves it, in one step: a running origin that read it
    // half written would write its port back before the new content lands, and then see it no more.
    fs::path write_core_props(const std::string& content = R"({"address":"127.0.0.1:27000"})") {
        // dir.write returns the path it wrote; renaming it onto the target replaces the file
        // whole, so a reader sees the old or new content, never half of it.
        fs::rename(dir.write("coreProps.json.new", content), dir / "coreProps.json");
        return dir / "coreProps.json";
    }

    // Callbacks are set before the origin is switched on, so no report can arrive without a
    // receiver.
    void start(std::shared_ptr<TidalSteelseriesMediaOrigin> started) {
        origin = std::move(started);
        origin->on_media(recorder->media_callback());
        origin->on_source(recorder->source_callback());
        origin->state(true);
        origin->active(true);
    }

    // Uses the origin's own parser, which throws std::runtime_error on content it cannot read.
    int published_port() const { return origin->read_port_from_core_props(); }
    // For reads that may meet a rewrite half-way.
    std::optional<int> port_in_file() const {
        try {
            return origin->read_port_from_core_props();
        } catch (const std::runtime_error&) {
            return std::nullopt;
        }
    }

    httplib::Result post(int port, const std::string& body = "{}", const std::string& host = {}) {
        // Five-second timeouts bound a request to a port that is gone; a Host header is set only
        // when given, otherwise httplib's own is sent.
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(5s);
        client.set_read_timeout(5s);
        if (!host.empty()) {
            client.set_default_headers({{"Host", host}});
        }
        return client.Post("/game_event", body, "application/json");
    }

    test::TempDir dir;
    test::LogCapture log;
    std::shared_ptr<OriginRecorder> recorder = std::make_shared<OriginRecorder>();
    std::shared_ptr<TidalSteelseriesMediaOrigin> origin;
};

TEST_F(TidalSteelseriesOriginTest, PublishesItsLoopbackPortAndAcceptsGameEvents) {
    const auto path = write_core_props();
    start(std::make_shared<TidalSteelseriesMediaOrigin>(path, fast));
    ASSERT_TRUE(origin->state());
    const int port = published_port();
    // The origin took a port of its own and wrote it back over 27000, with a trailing newline.
    EXPECT_NE(port, 27000);
    EXPECT_EQ(test::read_file(path), "{\"address\":\"127.0.0.1:" + std::to_string(port) + "\"}\n");
    EXPECT_TRUE(
        log.wait_for("TidalSteelSeries: Listening for notifications on port " + std::to_string(port)));

    const auto result = post(port, R"({"game":"TIDAL","event":"TRACK"})");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, "");
    // An accepted event is answered with 200 and an empty body, yet produces no media or source
    // report.
    EXPECT_EQ(recorder->media_report_count(), 0);
    EXPECT_EQ(recorder->source_reports.value(), 0);

    within_watchdog("switching the origin off", [&] { origin->state(false); });
    // Once switched off, nothing listens on the port any more.
    EXPECT_FALSE(post(port));
}

TEST_F(TidalSteelseriesOriginTest, AnswersOnlyRequestsAddressedToItselfWithSmallBodies) {
    start(std::make_shared<TidalSteelseriesMediaOrigin>(write_core_props(), fast));
    const int port = published_port();
    const auto own = "127.0.0.1:" + std::to_string(port);

    // Only the exact loopback address with this port is accepted; another name, another port or no
    // port gets 403.
    EXPECT_EQ(post(port, "{}", own)->status, 200);
    for (const auto& host :
         {std::string("evil.example:") + std::to_string(port), "localhost:" + std::to_string(port),
          std::string("127.0.0.1:1"), std::string("127.0.0.1")}) {
        const auto result = post(port, "{}", host);
        ASSERT_TRUE(result) << host;
        EXPECT_EQ(result->status, 403) << host;
    }
    // A body of exactly max_body_size passes; one byte more gets 413.
    EXPECT_EQ(post(port, std::string(TidalSteelseriesMediaOrigin::max_body_size, 'x'))->status, 200);
    const auto too_large = post(port, std::string(TidalSteelseriesMediaOrigin::max_body_size + 1, 'x'));
    ASSERT_TRUE(too_large);
    EXPECT_EQ(too_large->status, 413);
}

TEST_F(TidalSteelseriesOriginTest, WithoutADiscoveryFileItDoesNotListen) {
    start(std::make_shared<TidalSteelseriesMediaOrigin>(dir / "coreProps.json", fast));
    // A missing file is not created: the origin logs and stays off.
    EXPECT_TRUE(log.contains("TidalSteelSeries: Cannot listen: Cannot write to coreProps.json"));
    EXPECT_FALSE(origin->state());
    EXPECT_FALSE(fs::exists(dir / "coreProps.json"));

    // Switching it on again tries again.
    write_core_props();
    // Switching on again after the file appears retries and starts.
    origin->state(true);
    EXPECT_TRUE(origin->state());
    EXPECT_NE(published_port(), 27000);
}

TEST_F(TidalSteelseriesOriginTest, AFailedBindPublishesNothing) {
    const auto path = write_core_props();
    start(std::make_shared<UnboundOrigin>(path, fast));
    EXPECT_TRUE(log.contains("TidalSteelSeries: Failed to bind a port on 127.0.0.1"));
    EXPECT_FALSE(origin->state());
    // A failed bind leaves the file exactly as written, without the origin's trailing newline.
    EXPECT_EQ(test::read_file(path), R"({"address":"127.0.0.1:27000"})");
}

TEST_F(TidalSteelseriesOriginTest, AnUnwritableDiscoveryFileStartsNothing) {
    fs::create_directory(dir /
                         "coreProps.json"); // exists and owner-writable, but cannot be written as a file
    start(std::make_shared<TidalSteelseriesMediaOrigin>(dir / "coreProps.json", fast));
    EXPECT_TRUE(log.contains("TidalSteelSeries: Failed to write port to coreProps.json: "));
    EXPECT_FALSE(origin->state());
}

TEST_F(TidalSteelseriesOriginTest, WritesItsPortBackWhenAnotherProgramReplacesIt) {
    const auto path = write_core_props();
    start(std::make_shared<TidalSteelseriesMediaOrigin>(path, fast));
    const int port = published_port();
    ASSERT_TRUE(log.wait_for("TidalSteelSeries: Listening for notifications on port"));

    // Another port replaces the origin's; the control thread writes its own port back and logs the
    // old one.
    write_core_props(R"({"address":"127.0.0.1:31337"})");
    ASSERT_TRUE(log.wait_for("TidalSteelSeries: Set port in coreProps.json to " + std::to_string(port) +
                             " again (was 31337)"));
    EXPECT_EQ(published_port(), port);

    write_core_props("not json");
    ASSERT_TRUE(log.wait_for("TidalSteelSeries: Failed to read port from coreProps.json: "));
    // After the unreadable content, the port is restored; port_in_file tolerates reads that meet a
    // rewrite.
    EXPECT_TRUE(test::wait_until([&] { return port_in_file() == port; }));
    EXPECT_TRUE(origin->state());
}

TEST_F(TidalSteelseriesOriginTest, StopsWhenTheDiscoveryFileIsNoLongerWritable) {
    const auto path = write_core_props();
    start(std::make_shared<TidalSteelseriesMediaOrigin>(path, fast));
    const int port = published_port();
    // Removing owner write makes the file unavailable, which stops the origin and closes the port.
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::remove);
    ASSERT_TRUE(log.wait_for("TidalSteelSeries: coreProps.json is not available anymore, stopping"));
    EXPECT_TRUE(test::wait_until([&] { return !origin->state(); }));
    EXPECT_FALSE(post(port));
}

TEST_F(TidalSteelseriesOriginTest, StopsAfterFourFailedWritesInARow) {
    const auto path = write_core_props();
    start(std::make_shared<TidalSteelseriesMediaOrigin>(path, fast));
    // In one step, so that the origin never finds the file missing (which stops it otherwise): the
    // file becomes a link to a folder, which is there, writable, and cannot be written as a file.
    fs::create_directory(dir / "folder");
    fs::create_directory_symlink(dir / "folder", dir / "link");
    fs::rename(dir / "link", path);
    ASSERT_TRUE(log.wait_for("TidalSteelSeries: Writing failed too often, stopping"));
    // Exactly four write failures are logged before the origin gives up.
    EXPECT_EQ(log.count("TidalSteelSeries: Failed to write port to coreProps.json: "), 4);
    EXPECT_TRUE(test::wait_until([&] { return !origin->state(); }));
}

TEST_F(TidalSteelseriesOriginTest, StoppingBeforeTheServerServesNeverBlocks) {
    // The control thread gives up at once, most likely before the listen thread has begun to serve.
    const TidalSteelseriesTimings impatient{
        .control_interval = 20ms, .listen_timeout = 0ms, .stop_timeout = 5s};
    // Twenty rounds of switching on and off at once, then destroying; every round must finish
    // within the watchdog.
    for (int i = 0; i < 20; ++i) {
        within_watchdog("starting and stopping at once", [&] {
            auto quick = std::make_shared<TidalSteelseriesMediaOrigin>(write_core_props(), impatient);
            quick->on_media(recorder->media_callback());
            quick->on_source(recorder->source_callback());
            quick->state(true);
            quick->active(true);
            quick->active(false);
            quick->active(true);
            quick->destroy();
            quick->join();
        });
    }
}

TEST_F(TidalSteelseriesOriginTest, DestroyEndsItForGood) {
    start(std::make_shared<TidalSteelseriesMediaOrigin>(write_core_props(), fast));
    const int port = published_port();
    within_watchdog("destroying", [&] {
        origin->destroy();
        origin->join();
    });
    EXPECT_FALSE(post(port));
    // After destroy, neither state(true) nor switching it on again restarts the origin.
    origin->state(true);
    origin->active(false);
    origin->active(true);
    EXPECT_FALSE(origin->state());
}

// Without a file, reading throws and is_available is false. The port is the number after the first
// colon, with leading spaces and trailing text ignored (" 17x" gives 17), or the whole string when
// there is no colon ("99"); an empty port, a non-string address, a missing key, an array or broken
// JSON all throw.
TEST(TidalSteelseriesDiscoveryFileTest, ReadsThePortAfterTheFirstColon) {
    test::TempDir dir;
    const TidalSteelseriesMediaOrigin origin(dir / "coreProps.json");
    EXPECT_THROW(origin.read_port_from_core_props(), std::runtime_error);
    EXPECT_FALSE(origin.is_available());
    const std::vector<std::pair<std::string, std::optional<int>>> cases{
        {R"({"address":"127.0.0.1:4242"})", 4242},
        {R"({"address":"localhost: 17x"})", 17},
        {R"({"address":"99"})", 99},
        {R"({"address":"127.0.0.1:"})", std::nullopt},
        {R"({"address":42})", std::nullopt},
        {R"({"port":42})", std::nullopt},
        {R"([1,2])", std::nullopt},
        {"{", std::nullopt},
    };
    for (const auto& [content, port] : cases) {
        dir.write("coreProps.json", content);
        if (port) {
            EXPECT_EQ(origin.read_port_from_core_props(), *port) << content;
        } else {
            EXPECT_THROW(origin.read_port_from_core_props(), std::runtime_error) << content;
        }
    }
    EXPECT_TRUE(origin.is_available());
    // Writing 5150 produces exactly the loopback address line with a trailing newline.
    origin.write_port_to_core_props(5150);
    EXPECT_EQ(test::read_file(dir / "coreProps.json"), "{\"address\":\"127.0.0.1:5150\"}\n");
}

} // namespace
