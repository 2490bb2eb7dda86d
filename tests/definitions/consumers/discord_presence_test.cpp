/*
 * Tests the Discord presence consumer from end to end. ConsumerTest builds a real pipeline with
 * fake amenders, a fake origin and a lock-holding filter, plus a fake Discord IPC server in a
 * temporary folder. The tests report media through the origin and wait for the activities that the
 * server records. The consumer's callbacks feed a mutex-guarded title list and counters, so tests
 * wait on those instead of sleeping. build must come before start, because start adds the origin
 * to the pipeline that build creates. ConsumerPacingTest skips the pipeline and hands items to the
 * consumer directly to check its rate limits.
 */
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "consumer_fixture.h"
#include "definitions/common/media_comparator_factory.h"
#include "pipeline/pipeline.h"
#include "support/discord/arrpc_peer.h"
#include "support/log_capture.h"
#include "support/pipeline/fakes.h"

namespace {

using namespace test::consumer;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Keeps the pipeline's hooks lock while it is being switched on: a stand-in for whatever else holds
// that lock when Discord's events arrive.
class LockHoldingFilter final : public pipeline::Filter {
public:
    // Reports the TidalBadMedia filter id, so the tests switch this filter off and on through
    // global_hook_state with that id.
    std::size_t id() const override { return static_cast<std::size_t>(definitions::Filters::TidalBadMedia); }
    // Does nothing unless a test has set during_enable, so switching the hook in other tests has
    // no side effect.
    void enabled() override {
        if (during_enable) {
            during_enable();
        }
    }
    bool operator()(pipeline::PipelineElement&) override { return true; }

    // Set by a test just before it re-enables the filter; per the class comment, it runs while the
    // pipeline holds its hooks lock.
    std::function<void()> during_enable;
};

// The consumer in a real pipeline, reporting through a fake origin, showing on the fake Discord.
class ConsumerTest : public ::testing::Test {
protected:
    // The body runs after the members are built, so dir already exists and the server is already
    // listening at discord-ipc-0 inside it.
    ConsumerTest() { use_ipc_folder(dir.path()); }

    // Members are destroyed in reverse order of declaration, so the counters and mutex that the
    // callbacks use would go before the consumer and pipeline. Resetting both here first keeps
    // late callbacks from touching destroyed members.
    ~ConsumerTest() override {
        pipeline.reset();
        consumer.reset();
    }

    // Set with_proxy before calling this: it decides both whether the consumer gets the proxy
    // handler and whether the ImageProxy amender is added.
    void build(DiscordPresence::Timing timing = fast_timing(),
               DiscordPresenceOptions options = test_options()) {
        pipeline = std::make_unique<::pipeline::Pipeline>(players, ::pipeline::PipelineOptions{});
        pipeline->register_hook_ids<definitions::Filters>(::pipeline::HookType::Filter);
        pipeline->register_hook_ids<definitions::Amenders>(::pipeline::HookType::Amender);
        pipeline->register_hook_ids<definitions::Consumers>(::pipeline::HookType::Consumer);
        consumer = std::make_shared<DiscordPresence>(default_id, players, timing);
        consumer->on_media_active = [this](const std::shared_ptr<const Media>& media) {
            std::lock_guard lock(mutex);
            active_titles.push_back(media->metadata.title);
        };
        consumer->on_media_cleared = [this] { cleared.increment(); };
        consumer->on_connected = [this] { connected.increment(); };
        consumer->on_disconnected = [this] { disconnected.increment(); };
        if (with_proxy) {
            consumer->proxy_handler(proxy);
        }
        definitions::consumers::set_discord_presence_options(*consumer, std::move(options));
        pipeline->add_consumer(consumer);
        pipeline->insert_modifier(filter);
        // Adds one fake amender for each id from 0 to 6 inclusive, seven in all. Without the proxy
        // the ImageProxy id is skipped, which leaves six.
        for (std::size_t id = 0; id <= 6; ++id) {
            if (!with_proxy && id == static_cast<std::size_t>(definitions::Amenders::ImageProxy)) {
                continue; // a program without its login to the content proxy assembles none
            }
            pipeline->add_amender(
                std::make_shared<test::pipeline::FakeAmender>(test::pipeline::TestAmenders(id)));
        }
        pipeline->set_media_comparator_factory(
            std::make_shared<definitions::common::MediaComparatorFactory>());
    }

    // The origin joins only here, after build, so nothing is reported before the consumer, filter
    // and amenders are in place.
    void start() {
        pipeline->add_media_origin(origin);
        pipeline->active(true);
    }

    // A failed ASSERT in this helper returns only from the helper; the calling test carries on
    // afterwards.
    void report(std::vector<std::shared_ptr<const Media>> media) {
        ASSERT_TRUE(origin->report(std::move(media)));
    }

    // Returns a copy taken under the same mutex that the on_media_active callback locks, so
    // callers never read the vector while it grows.
    std::vector<std::string> titles() const {
        std::lock_guard lock(mutex);
        return active_titles;
    }

    // Counts null activities, which are clears, among those sent at index from or later. For
    // example, with from 3 and a sent list of a, b, c, d, null, e, it returns 1. A from past the
    // end gives 0.
    std::size_t clears_after(std::size_t from) const {
        std::size_t count = 0;
        const auto all = sent_activities(server);
        for (std::size_t i = from; i < all.size(); ++i) {
            count += all[i].activity.is_null() ? 1 : 0;
        }
        return count;
    }

    // Read by build, so a test must change it before calling build.
    bool with_proxy = true;
    test::TempDir dir;
    // Declared after dir so that dir is built first; the server's socket is the file discord-ipc-0
    // inside that folder.
    test::FakeDiscordServer server{dir / "discord-ipc-0"};
    std::shared_ptr<PlayerManager> players = make_players();
    std::shared_ptr<FakeProxyHandler> proxy = std::make_shared<FakeProxyHandler>();
    std::shared_ptr<LockHoldingFilter> filter = std::make_shared<LockHoldingFilter>();
    std::shared_ptr<test::pipeline::FakeOrigin> origin = std::make_shared<test::pipeline::FakeOrigin>();
    std::unique_ptr<::pipeline::Pipeline> pipeline;
    std::shared_ptr<DiscordPresence> consumer;
    mutable std::mutex mutex;
    std::vector<std::string> active_titles;
    test::Counter cleared;
    test::Counter connected;
    test::Counter disconnected;
};

TEST_F(ConsumerTest, ShowsTheItemAndClearsItAfterTheDelayUnlessAnUpdateComesFirst) {
    constexpr auto delay = 1000ms;
    build(fast_timing(), test_options(delay));
    start();

    report({make_media("First")});
    const auto first = wait_for_details(server, "First");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->activity.value("state", ""), "Artist");
    ASSERT_TRUE(test::wait_until([&] { return titles() == std::vector<std::string>{"First"}; }));
    // The number of activities sent so far; the clears are counted only from here on.
    const auto shown = sent_activities(server).size();

    // Nothing to show: the callback fires at once, the clear waits; an update within the delay
    // cancels it.
    // (A run before the first report may have cleared already: count from here.)
    const int cleared_before = cleared.value();
    // Taken before the empty report, so the check after it sees the idle that the empty report
    // caused and not an earlier one.
    const int idles_before = proxy->idles.value();
    const auto nothing_since = Clock::now();
    report({});
    ASSERT_TRUE(cleared.wait_for(cleared_before + 1));
    EXPECT_GT(proxy->idles.value(), idles_before);
    report({make_media("Second")});
    ASSERT_TRUE(wait_for_details(server, "Second", shown));
    // Waits until 1100 ms after the empty report, past the 1000 ms delay with a 100 ms margin, so
    // a clear that had not been cancelled would already have been sent.
    ASSERT_TRUE(test::wait_until([&] { return Clock::now() > nothing_since + delay + 100ms; }));
    EXPECT_EQ(clears_after(shown), 0u) << "the update cancelled the delayed clear";

    const auto again_since = Clock::now();
    report({});
    // No update follows this empty report, so exactly one clear is expected after shown; its send
    // time must be at least the delay after the report.
    ASSERT_TRUE(test::wait_until([&] { return clears_after(shown) == 1; }));
    const auto all = sent_activities(server);
    EXPECT_GE(all.back().time - again_since, delay);
}

TEST_F(ConsumerTest, WithoutTheContentProxyTheItemIsShownAndNoProxyAmenderIsAskedFor) {
    with_proxy = false;
    test::LogCapture log;
    build();
    start();
    report({make_media("First")});
    ASSERT_TRUE(wait_for_details(server, "First"));
    EXPECT_EQ(log.count("selected amender"), 0) << "the consumer asked for an amender that is not there";
}

TEST_F(ConsumerTest, ShowsTheItemOnceDiscordComesUp) {
    // The server is down before the consumer exists, so the item is reported with no Discord
    // connection and must go out once the server starts.
    server.stop();
    build();
    start();
    report({make_media("Waiting")});
    server.start();
    ASSERT_TRUE(connected.wait_for(1));
    EXPECT_TRUE(wait_for_details(server, "Waiting")) << "the pipeline ran again on connect";

    // Dropping the connection must fire on_disconnected and stop the proxy.
    server.drop();
    EXPECT_TRUE(disconnected.wait_for(1));
    EXPECT_GE(proxy->stops.value(), 1) << "a lost connection stops the proxy";
}

// Discord's events arrive on the presence loop, which disabling the consumer joins while the
// pipeline holds its locks: the loop must never wait for those locks.
TEST_F(ConsumerTest, ConnectionEventsNeverWaitForThePipelinesLocks) {
    server.set_ready_delay(std::nullopt);
    build();
    start();
    report({make_media("Held")});
    // Switching the filter off first makes the later switch to true call enabled(), which runs
    // during_enable.
    pipeline->global_hook_state(definitions::Filters::TidalBadMedia, false);

    bool connected_meanwhile = false;
    // Runs while the pipeline holds the hooks lock. It lets the server answer again, drops the
    // connection and waits up to 5 s for a reconnect. If handling the connection needed that lock,
    // the wait would time out and connected_meanwhile would stay false.
    filter->during_enable = [&] {
        server.set_ready_delay(0ms);
        server.drop();
        connected_meanwhile = connected.wait_for(1, 5s);
    };
    pipeline->global_hook_state(definitions::Filters::TidalBadMedia, true);
    EXPECT_TRUE(connected_meanwhile);
    EXPECT_TRUE(wait_for_details(server, "Held")) << "the run was requested once the lock was free";
}

TEST_F(ConsumerTest, SwitchesToThePlayersApplication) {
    test::LogCapture log;
    build();
    start();

    report({make_media("Own", "io.mpv")});
    const auto own = wait_for_details(server, "Own");
    ASSERT_TRUE(own);
    // A player with no application of its own stays on the first connection, opened under
    // default_id.
    EXPECT_EQ(own->connection, 1) << "a player without an application keeps the default";

    report({make_media("Named", "org.videolan.vlc")});
    const auto named = wait_for_details(server, "Named");
    ASSERT_TRUE(named);
    EXPECT_TRUE(log.wait_for("Discord: Presence updated: Named by Artist"));
    // The VLC item needs its own application id, so the consumer opens a second connection; the
    // handshakes list default_id and then vlc_id in that order.
    EXPECT_EQ(named->connection, 2);
    EXPECT_EQ(handshake_ids(server), (std::vector<std::string>{default_id, vlc_id}));
    EXPECT_TRUE(log.contains("Discord: Reconnecting (VLC)"));
    EXPECT_TRUE(log.wait_for("Discord: Connected (VLC)"));
}

TEST_F(ConsumerTest, DisablingClearsAtOnceAndEnablingShowsTheItemAgain) {
    // A 10 s clear delay means that any clear seen within this test cannot come from the delay
    // timer.
    build(fast_timing(), test_options(10s));
    start();
    report({make_media("Shown")});
    ASSERT_TRUE(wait_for_details(server, "Shown"));
    const auto shown = sent_activities(server).size();

    // Cleared at once, not after the delay: the connection closes, which ends its activity.
    const int cleared_before = cleared.value();
    pipeline->global_hook_state(definitions::Consumers::DiscordPresence, false);
    // Checked at once, without waiting: the clear callback has run before global_hook_state
    // returns.
    EXPECT_EQ(cleared.value(), cleared_before + 1);
    EXPECT_TRUE(test::wait_until([&] { return server.open_connections() == 0; }));
    EXPECT_GE(proxy->stops.value(), 1);

    pipeline->global_hook_state(definitions::Consumers::DiscordPresence, true);
    EXPECT_TRUE(wait_for_details(server, "Shown", shown));
    // Two handshakes in all: the one at start and the one after re-enabling.
    EXPECT_EQ(server.handshakes(), 2);
}

// The whole road against arrpc, a Discord IPC server written by others: what it receives is what a
// real peer makes of the consumer's activities, updates, clears and reconnects.
TEST_F(ConsumerTest, ArrpcReceivesTheActivityItsUpdatesAndTheClearAndSurvivesARestart) {
    // Skips the test when the arrpc peer cannot run on this machine, with the reason it gives.
    if (const auto reason = test::ArrpcPeer::unavailable_reason()) {
        GTEST_SKIP() << *reason;
    }
    test::TempDir arrpc_dir;
    // Repoints the IPC folder that the fixture set to dir, so the consumer built next connects to
    // arrpc instead of the fake server.
    use_ipc_folder(arrpc_dir.path());
    test::ArrpcPeer peer(arrpc_dir.path());
    ASSERT_TRUE(peer.start()) << peer.error();

    // A 50 ms clear delay keeps the wait for the null activity after the empty report short.
    auto options = test_options(50ms);
    auto& presence = options.settings.presence;
    presence.activity_type = Settings::ActivityType::Listening;
    presence.show_playback_duration = true;
    presence.show_branding = true;
    presence.show_album_name = true;
    presence.show_alternative_song_link_button = false;
    build(fast_timing(), std::move(options));
    start();

    auto media = make_media("Se\xc3\xb1or Song");
    media->cover_url = MediaCoverUrl("https://covers.example/c.jpg");
    media->set_url("https://music.example/track");
    report({media});
    const auto is_titled = [](const std::string& title) {
        return [title](const nlohmann::json& a) { return a.is_object() && a.value("details", "") == title; };
    };
    const auto shown = peer.wait_for_activity(is_titled("Se\xc3\xb1or Song"));
    ASSERT_TRUE(shown);
    const auto& activity = (*shown)["activity"];
    EXPECT_EQ(activity["application_id"], default_id);
    // The Listening activity type set above is expected to arrive as type 2.
    EXPECT_EQ(activity["type"], 2);
    EXPECT_EQ(activity["state"], "Artist");
    EXPECT_EQ(activity["assets"]["large_image"], "https://covers.example/c.jpg");
    EXPECT_EQ(activity["assets"]["large_text"], "Album");
    const auto start_ms = activity["timestamps"]["start"].get<std::int64_t>();
    EXPECT_EQ(activity["timestamps"]["end"].get<std::int64_t>() - start_ms, 200000);
    // The start timestamp must lie within 2 s of the media's created_at.
    EXPECT_LE(std::abs(start_ms - media->created_at), 2000);
    EXPECT_EQ(activity["buttons"], nlohmann::json({"Listen to this song", "Get this status"}));
    EXPECT_EQ(activity["metadata"]["button_urls"],
              nlohmann::json({"https://music.example/track", presence::download_page_url}));

    // The event count so far, so that each wait looks only at events that arrive after it.
    auto seen = peer.events().size();
    report({make_media("Next Song")});
    ASSERT_TRUE(peer.wait_for_activity(is_titled("Next Song"), seen));

    seen = peer.events().size();
    report({});
    ASSERT_TRUE(peer.wait_for_activity([](const nlohmann::json& a) { return a.is_null(); }, seen));

    // arrpc goes away and comes back: the consumer reconnects by itself and shows the item again.
    report({make_media("Before Restart")});
    ASSERT_TRUE(peer.wait_for_activity(is_titled("Before Restart"), seen));
    seen = peer.events().size();
    peer.stop();
    ASSERT_TRUE(disconnected.wait_for(1));
    ASSERT_TRUE(peer.start()) << peer.error();
    // The counter is cumulative: the first connect came at start-up, and the second is the
    // reconnect after arrpc restarts.
    ASSERT_TRUE(connected.wait_for(2));
    EXPECT_TRUE(peer.wait_for_activity(is_titled("Before Restart"), seen));
}

// The pacing, with the consumer handed items directly.
class ConsumerPacingTest : public ::testing::Test {
protected:
    ConsumerPacingTest() { use_ipc_folder(dir.path()); }
    // Disables the consumer only if start created one.
    ~ConsumerPacingTest() override {
        if (consumer) {
            consumer->disabled();
        }
    }

    // Waits for the first connection, so the later deliveries are not held back by connecting.
    void start(DiscordPresence::Timing timing) {
        consumer = std::make_shared<DiscordPresence>(default_id, players, timing);
        consumer->on_connected = [this] { connected.increment(); };
        definitions::consumers::set_discord_presence_options(*consumer, test_options());
        consumer->enabled();
        ASSERT_TRUE(connected.wait_for(1));
    }

    void hand(const std::string& title) {
        const auto media = make_media(title);
        // The element carries no player-catalogue entry: nullptr takes its place.
        const pipeline::PipelineMedia element(origin, media, nullptr);
        (*consumer)(element);
    }

    bool with_proxy = true;
    test::TempDir dir;
    test::FakeDiscordServer server{dir / "discord-ipc-0"};
    std::shared_ptr<PlayerManager> players = make_players();
    std::shared_ptr<test::pipeline::FakeOrigin> origin = std::make_shared<test::pipeline::FakeOrigin>();
    std::shared_ptr<DiscordPresence> consumer;
    test::Counter connected;
};

// With two ticks per 1000 ms frame, One and Two go out at once. Three and Four must wait for the
// frame, and only the newest, Four, is sent, no sooner than 1000 ms after since.
TEST_F(ConsumerPacingTest, AThirdUpdateWithinTheFrameWaitsAndOnlyTheNewestGoesOut) {
    constexpr auto frame = 1000ms;
    auto timing = fast_timing();
    timing.tick_limit = 2;
    timing.tick_time_frame = frame;
    start(timing);

    const auto since = Clock::now();
    hand("One");
    ASSERT_TRUE(wait_for_details(server, "One"));
    hand("Two");
    ASSERT_TRUE(wait_for_details(server, "Two"));
    hand("Three");
    hand("Four");
    const auto four = wait_for_details(server, "Four");
    ASSERT_TRUE(four);
    EXPECT_GE(four->time - since, frame);
    for (const auto& sent : sent_activities(server)) {
        EXPECT_FALSE(sent.activity.is_object() && sent.activity.value("details", "") == "Three");
    }
}

// With five deliveries per 600 ms frame, items 1 to 5 go out at once, and item 6 waits until at
// least 600 ms after since.
TEST_F(ConsumerPacingTest, AfterFiveDeliveriesTheNextWaitsForTheirFrame) {
    constexpr auto frame = 600ms;
    auto timing = fast_timing();
    timing.delivery_limit = 5;
    timing.delivery_time_frame = frame;
    start(timing);

    const auto since = Clock::now();
    for (int i = 1; i <= 6; ++i) {
        hand("Item " + std::to_string(i));
        const auto sent = wait_for_details(server, "Item " + std::to_string(i));
        ASSERT_TRUE(sent) << i;
        if (i == 6) {
            EXPECT_GE(sent->time - since, frame);
        }
    }
}

} // namespace
