/*
 * Tests the poll threads behind AppleScriptMediaOrigin: the lock helper a SourceHandle reports
 * through, a handle's thread-state cycle, what wakes a waiting thread, consistency re-reads,
 * automation permission outcomes, launch and termination, and races between switching,
 * notifications and teardown. The tests count property reads on the simulated players, and on_get
 * hooks change or hold a read at a chosen moment. Hour-long intervals rule out timed polls so that
 * only the wake-up under test can cause a read. within_watchdog wraps every call that must return
 * even while a thread is blocked.
 */
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "definitions/origins/applescript_origin_fixture.h"
#include "definitions/origins/applescript_source_handle.h"
#include "platform/apple_events.h"

namespace {

using namespace test::origins;
using namespace std::chrono_literals;
using platform::scripting::Object;
namespace apple_events = platform::apple_events;

using AppleScriptPollingTest = AppleScriptOriginTest;
using SourceHandle = AppleScriptMediaOrigin::SourceHandle;
using ThreadState = SourceHandle::ThreadState;

// with_lock_released refuses a lock on another mutex and a lock it doesn't own. It runs the
// handler with the mutex unlocked, which try_lock from the same thread shows. It takes the lock
// back even when the handler throws, then lets the exception through.
TEST(SourceHandleLockTest, ReportsOnlyWithItsOwnHeldLockAndTakesItBack) {
    using definitions::origins::applescript::detail::with_lock_released;
    std::mutex handle_mutex;
    std::mutex other_mutex;
    std::unique_lock other(other_mutex);
    EXPECT_THAT([&] { with_lock_released(other, handle_mutex, [] {}); },
                testing::ThrowsMessage<std::runtime_error>(testing::StrEq("Not a lock to the handle mutex")));
    std::unique_lock lock(handle_mutex, std::defer_lock);
    EXPECT_THAT([&] { with_lock_released(lock, handle_mutex, [] {}); },
                testing::ThrowsMessage<std::runtime_error>(testing::StrEq("The lock must be owned")));

    lock.lock();
    bool released = false;
    EXPECT_THROW(with_lock_released(lock, handle_mutex,
                                    [&] {
                                        released = handle_mutex.try_lock();
                                        if (released) {
                                            handle_mutex.unlock();
                                        }
                                        throw std::runtime_error("handler failed");
                                    }),
                 std::runtime_error);
    EXPECT_TRUE(released);
    EXPECT_TRUE(lock.owns_lock());
}

TEST_F(AppleScriptPollingTest, AHandleMovesThroughItsThreadStates) {
    players::set_spotify_track(*spotify, {.title = "Song"});
    spotify->set_automation_permission(apple_events::event_not_permitted);
    spotify->launch(101);
    const auto player = definitions::origins::applescript::spotify_player();
    SourceHandle handle(
        player.bundle_id, player.properties, std::nullopt,
        std::make_shared<const AppleScriptMediaOriginOptions>(AppleScriptMediaOriginOptions{10, 10}),
        [](AppleScriptMediaOrigin::MediaPtr) {});
    // The cycle is Idle, then Running, then Finished once the thread ends, then Idle again after
    // join.
    EXPECT_EQ(handle.thread_state(), ThreadState::Idle);

    // Refused: the thread ends by itself and stays finished while the player stays switched on.
    handle.state(true);
    // Refused permission ends the thread by itself, while state() stays true.
    ASSERT_TRUE(test::wait_until([&] { return handle.thread_state() == ThreadState::Finished; }));
    EXPECT_TRUE(handle.state());
    handle.join();
    EXPECT_EQ(handle.thread_state(), ThreadState::Idle);

    spotify->set_automation_permission(apple_events::no_error);
    handle.running(true);
    EXPECT_EQ(handle.thread_state(), ThreadState::Running);
    ASSERT_TRUE(test::wait_until([&] { return spotify->get_count("pTrk/pnam") > 0; }));
    handle.stop();
    // After stop the thread may still be ending, so only Running is ruled out until join.
    EXPECT_NE(handle.thread_state(), ThreadState::Running);
    handle.join();
    EXPECT_EQ(handle.thread_state(), ThreadState::Idle);
}

TEST_F(AppleScriptPollingTest, PlayerNotificationCutsTheWaitShort) {
    players::set_spotify_track(*spotify, {.title = "Song", .duration_seconds = 100, .state = "kPSp"});
    spotify->launch(101);
    make_origin({hour_ms, hour_ms, false}, true);
    enable();
    // Switching the player on raises the observer count by one. With hour-long intervals, pPlS
    // stays unread until the notification arrives, which then causes exactly one read that reports
    // the paused track.
    const auto observers = distributed_observer_count();
    origin->source_state(spotify_id, true);
    ASSERT_TRUE(test::wait_until([&] { return distributed_observer_count() == observers + 1; }));
    EXPECT_EQ(spotify->get_count("pPlS"), 0);

    platform::NotificationCenter::distributed_center().post("com.spotify.client.PlaybackStateChanged");
    ASSERT_TRUE(wait_for_title("Song"));
    EXPECT_EQ(spotify->get_count("pPlS"), 1);
    EXPECT_FALSE(recorder->media().back().front()->playback.playing);
}

TEST_F(AppleScriptPollingTest, APlayingTrackIsReadAgainWhenItEnds) {
    // 50 ms left: with hour-long intervals only the time left can bring the second read.
    players::set_spotify_track(*spotify,
                               {.title = "Ending", .duration_seconds = 100, .position_seconds = 99.95});
    spotify->launch(101);
    make_origin({hour_ms, hour_ms, false}, true);
    enable();
    const auto observers = distributed_observer_count();
    origin->source_state(spotify_id, true);
    ASSERT_TRUE(test::wait_until([&] { return distributed_observer_count() == observers + 1; }));

    platform::NotificationCenter::distributed_center().post("com.spotify.client.PlaybackStateChanged");
    ASSERT_TRUE(wait_for_title("Ending"));
    // The notification was posted only once, so the second read of pPlS can only come from the 50
    // ms left in the track.
    EXPECT_TRUE(test::wait_until([&] { return spotify->get_count("pPlS") == 2; }));
}

TEST_F(AppleScriptPollingTest, ChangingMetadataIsReadAgainAndRepeatedChangesAreCounted) {
    players::set_spotify_track(*spotify, {.title = "T0", .state = "kPSp"});
    spotify->launch(101);
    // The title changes at the consistency read of every cycle (reads 2, 5, 8, ... of the title).
    spotify->on_get([app = spotify.get()](const std::string& path, int read) {
        if (path == "pTrk/pnam" && read % 3 == 2) {
            app->set(path, Object::text("T" + std::to_string(read)));
        }
    });
    make_origin({10, 10, true});
    enable();
    origin->source_state(spotify_id, true);
    // The first cycle reads T0, then T2 at its consistency read, so the extra read's T2 is
    // reported. The next cycle's consistency read sees T5 and fails again, giving two in a row.
    ASSERT_TRUE(log.wait_for("AppleScript: Metadata inconsistent for com.spotify.client 2 times in a row"));
    EXPECT_TRUE(log.contains("AppleScript: Metadata inconsistent for com.spotify.client, reading again"));
    // Each cycle reports what the extra read found.
    const auto reports = recorder->media();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front().front()->metadata.title, "T2");
}

TEST_F(AppleScriptPollingTest, RefusedPermissionEndsPollingUntilTheApplicationIsLaunchedAgain) {
    players::set_spotify_track(*spotify, {.title = "Song"});
    spotify->set_automation_permission(apple_events::event_not_permitted);
    spotify->launch(101);
    make_origin({10, 10, false});
    enable();
    origin->source_state(spotify_id, true);
    ASSERT_TRUE(
        log.wait_for("AppleScript: Automation is not permitted for com.spotify.client, exiting loop thread"));
    // The thread exits before reading any title, and it reports no media.
    EXPECT_EQ(spotify->get_count("pTrk/pnam"), 0);
    EXPECT_EQ(recorder->media_report_count(), 0); // the final null report finds nothing stored

    // Still switched on: a new launch polls again, now permitted.
    spotify->set_automation_permission(apple_events::no_error);
    // Terminating and launching again starts a new poll thread, because the player is still
    // switched on.
    spotify->terminate();
    spotify->launch(102);
    EXPECT_TRUE(wait_for_title("Song"));
}

TEST_F(AppleScriptPollingTest, SwitchingOffNeverWaitsForAPermissionAnswer) {
    players::set_spotify_track(*spotify, {.title = "Song"});
    // The permission query never answers, and the timeout is an hour. Switching off, destroying
    // and joining must still return, and no title is ever read.
    spotify->set_automation_permission(apple_events::no_error, simulation::SimulatedApplication::never);
    spotify->launch(101);
    make_origin({10, 10, false, hour_ms});
    enable();
    origin->source_state(spotify_id, true);
    ASSERT_TRUE(test::wait_until([&] { return spotify->permission_check_count() == 1; }));

    test::within_watchdog("switching the player off", [&] { origin->source_state(spotify_id, false); });
    test::within_watchdog("joining the poll thread", [&] {
        origin->destroy();
        origin->join();
    });
    EXPECT_EQ(spotify->get_count("pTrk/pnam"), 0);
}

TEST_F(AppleScriptPollingTest, APermissionAnswerThatNeverComesCountsAsUndetermined) {
    players::set_spotify_track(*spotify, {.title = "Song"});
    spotify->set_automation_permission(apple_events::no_error, simulation::SimulatedApplication::never);
    spotify->launch(101);
    // After the 30 ms timeout, the missing answer is treated like a refusal and the thread exits.
    make_origin({10, 10, false, 30});
    enable();
    origin->source_state(spotify_id, true);
    ASSERT_TRUE(
        log.wait_for("AppleScript: Automation is not permitted for com.spotify.client, exiting loop thread"));
    EXPECT_TRUE(
        log.contains("AppleScript: No automation permission answer for com.spotify.client within 30 ms"));
    EXPECT_EQ(spotify->get_count("pTrk/pnam"), 0);
}

TEST_F(AppleScriptPollingTest, LaunchAndTerminationStartAndStopPolling) {
    players::set_spotify_track(*spotify, {.title = "Song"});
    make_origin({10, 10, false});
    enable();
    origin->source_state(spotify_id, true);
    // Switched on but not running, so there is no source yet.
    EXPECT_TRUE(recorder->latest_sources().empty());

    spotify->launch(101);
    EXPECT_TRUE(log.contains("AppleScript: Application detected: com.spotify.client"));
    // The launch notification updates sources synchronously, while the title arrives later from
    // the poll thread.
    EXPECT_THAT(recorder->latest_sources(), testing::ElementsAre(spotify_id));
    ASSERT_TRUE(wait_for_title("Song"));

    spotify->terminate();
    EXPECT_TRUE(log.contains("AppleScript: Application terminated: com.spotify.client"));
    EXPECT_TRUE(recorder->latest_sources().empty());
    // The stopping thread's final report removes the media.
    EXPECT_TRUE(test::wait_until([&] { return recorder->media().back().empty(); }));
}

TEST_F(AppleScriptPollingTest, AStopWithdrawnBeforeTheThreadNoticesKeepsTheSameThreadPolling) {
    players::set_spotify_track(*spotify, {.title = "Song"});
    spotify->launch(101);
    // Holds the poll thread inside its first read while the player is switched off and on again.
    auto entered = std::make_shared<test::Signal>();
    auto release = std::make_shared<test::Signal>();
    auto readers = std::make_shared<std::set<std::thread::id>>();
    auto readers_mutex = std::make_shared<std::mutex>();
    // Records every thread that reads the title, and blocks the first read until release is
    // notified.
    spotify->on_get([=](const std::string& path, int read) {
        if (path != "pTrk/pnam") {
            return;
        }
        {
            std::lock_guard lock(*readers_mutex);
            readers->insert(std::this_thread::get_id());
        }
        if (read == 1) {
            entered->notify();
            release->wait();
        }
    });
    make_origin({10, 10, false});
    enable();
    origin->source_state(spotify_id, true);
    ASSERT_TRUE(entered->wait());

    // Switching off and on must return while the thread is held inside its read.
    test::within_watchdog("switching off and on", [&] {
        origin->source_state(spotify_id, false);
        origin->source_state(spotify_id, true);
    });
    release->notify();
    // Every report must carry one media, and only one thread may ever have read, so the stop was
    // withdrawn and no second thread started.
    ASSERT_TRUE(recorder->media_reports.wait_for(3));
    for (const auto& report : recorder->media()) {
        EXPECT_EQ(report.size(), 1u) << "a null report reached the origin";
    }
    std::lock_guard lock(*readers_mutex);
    EXPECT_EQ(readers->size(), 1u);
}

TEST_F(AppleScriptPollingTest, SwitchingOnAndOffFromOtherThreadsEndsCleanly) {
    players::set_spotify_track(*spotify, {.title = "Song"});
    players::set_apple_music_track(*music, {.title = "Tune"});
    spotify->launch(101);
    music->launch(102);
    // Intervals of 1 ms and notifications posted in a tight loop keep the poll threads busy during
    // every toggle.
    make_origin({1, 1, true}, true);
    enable();

    std::atomic<bool> done{false};
    std::thread notifier([&] {
        while (!done) {
            platform::NotificationCenter::distributed_center().post(
                "com.spotify.client.PlaybackStateChanged");
            platform::NotificationCenter::distributed_center().post("com.apple.Music.playerInfo");
            std::this_thread::yield();
        }
    });
    test::within_watchdog("toggling players", [&] {
        // Spotify is on at even steps and Music is off at every third step. Every 50 steps the
        // origin is deactivated and reactivated. Spotify is left on, so its title must still
        // arrive.
        for (int i = 0; i < 200; ++i) {
            origin->source_state(spotify_id, i % 2 == 0);
            origin->source_state(music_id, i % 3 != 0);
            if (i % 50 == 0) {
                origin->active(false);
                origin->active(true);
            }
        }
        origin->source_state(spotify_id, true);
    });
    EXPECT_TRUE(wait_for_title("Song"));
    test::within_watchdog("destroying while notified", [&] {
        origin->destroy();
        origin->join();
        origin.reset();
    });
    // Set only after the origin is gone, so notifications keep coming during destruction. The
    // notifier is joined before done and the origin go out of scope.
    done = true;
    notifier.join();
}

TEST_F(AppleScriptPollingTest, OriginsGoWhileTheWorkspaceAndPlayersStillNotify) {
    players::set_spotify_track(*spotify, {.title = "Song"});
    std::atomic<bool> done{false};
    std::thread workspace([&] {
        // Each cycle launches Spotify with a new pid, posts its notification and terminates it, so
        // every origin is built and destroyed while launches and terminations race with it.
        for (std::int32_t pid = 1000; !done; ++pid) {
            spotify->launch(pid);
            platform::NotificationCenter::distributed_center().post(
                "com.spotify.client.PlaybackStateChanged");
            spotify->terminate();
        }
    });
    test::within_watchdog("creating and destroying origins", [&] {
        for (int i = 0; i < 30; ++i) {
            make_origin({1, 1, false}, true);
            enable();
            origin->source_state(spotify_id, true);
            origin->destroy();
            origin->join();
            origin.reset();
        }
    });
    done = true;
    workspace.join();
}

} // namespace
