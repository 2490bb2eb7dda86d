// The system media origin: observation cycles on its worker thread, switched by the pipeline's calls.

#include <chrono>

#include <gmock/gmock.h>

#include "definitions/origins/system_media_origin.h"
#include "media_reports.h"
#include "now_playing_framework.h"
#include "platform/loadable_bundle.h"
#include "platform/workspace.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using platform::Dictionary;
using platform::Workspace;
using test::origins::find_media;
using test::origins::MediaList;
using test::origins::MediaReports;
namespace names = platform::mediaremote::names;

constexpr std::int32_t one_pid = 4201;
constexpr std::int32_t two_pid = 4202;
const std::string one = "com.example.one";
const std::string two = "com.example.two";

// Both title and artist are always set here, unlike the observer test's optional artist.
Dictionary track(const std::string& title, const std::string& artist) {
    return Dictionary{{std::string(names::title), title}, {std::string(names::artist), artist}};
}

// Each test creates one origin with short observer timings and a counter for source reports;
// TearDown ends it, checking that no registration is left and no source was ever reported.
class SystemMediaOriginTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(control(), nullptr);
        Workspace::shared().launch_application({one_pid, one, "One"});
        Workspace::shared().launch_application({two_pid, two, "Two"});
    }
    void TearDown() override {
        // end() runs only if the test left an origin; it also checks the framework registrations
        // and source reports.
        if (m_origin != nullptr) {
            end();
        }
        // Undoes the empty system root set by the retry test, so later tests load the framework
        // normally.
        platform::LoadableBundle::reset_system_root();
        Workspace::shared().reset();
    }

    platform::mediaremote::Control* control() const { return m_framework.control(); }

    void create() {
        m_origin = std::make_shared<media::SystemMediaOrigin>(
            media::SystemMediaOriginOptions{media::SystemMediaObserverOptions{20ms}, 10ms});
        // Source reports are counted only to prove none come from this origin; end() expects zero.
        m_origin->on_source(
            [this](std::vector<std::shared_ptr<const media::MediaSource>>) { m_source_reports.increment(); });
    }
    void handle_media() {
        // Kept apart from create() so a test can switch the origin on before it has a media
        // handler.
        m_origin->on_media([reports = m_reports](MediaList list) { reports->add(std::move(list)); });
    }
    bool observing() const {
        // A registration in the framework shows an observer is running.
        return test::wait_until([&] { return control()->registration_count() > 0; });
    }
    void end() {
        // destroy() then join() under the watchdog, so a thread that does not end is caught rather
        // than waited on.
        test::within_watchdog("destroy() and join()", [this] {
            m_origin->destroy();
            m_origin->join();
        });
        m_origin.reset();
        EXPECT_EQ(control()->registration_count(), 0);
        EXPECT_EQ(m_source_reports.value(), 0);
    }

    test::origins::NowPlayingFramework m_framework;
    std::shared_ptr<MediaReports> m_reports = std::make_shared<MediaReports>();
    std::shared_ptr<media::SystemMediaOrigin> m_origin;
    test::Counter m_source_reports;
};

TEST_F(SystemMediaOriginTest, AnOriginSwitchedOnBeforeItHasAHandlerObservesOnceItHasOne) {
    test::LogCapture log;
    create();
    // Switched on with no handler yet: observation must start once the handler below arrives.
    m_origin->active(true);
    handle_media();
    ASSERT_TRUE(observing());
    m_framework.report(one_pid, track("Song", "Artist"));
    EXPECT_GE(m_reports->wait_for_title(one, "Song"), 0);
    end();
    // Exactly one start message: no observation was started before the handler existed.
    EXPECT_EQ(log.count("INFO Observing system media"), 1);
    EXPECT_FALSE(log.contains("Failed"));
}

TEST_F(SystemMediaOriginTest, SwitchingOffAndOnAgainStartsWithAnEmptyList) {
    create();
    handle_media();
    m_origin->active(true);
    ASSERT_TRUE(observing());
    m_framework.report(one_pid, track("A", "X"));
    m_framework.report(two_pid, track("B", "Y"));
    ASSERT_GE(m_reports->wait_for([](const MediaList& list) { return list.size() == 2; }), 0);

    m_origin->active(false);
    // Zero registrations means the old observer has fully ended before the origin is switched on
    // again.
    ASSERT_TRUE(test::wait_until([&] { return control()->registration_count() == 0; }));
    const auto published = m_reports->size();
    m_origin->active(true);
    // The new observer asks the framework first: only what plays now is known.
    const auto fresh = m_reports->wait_for_title(two, "B", published);
    ASSERT_GE(fresh, 0);
    // The first list that holds B after restarting has one entry: the earlier list is not carried
    // over.
    EXPECT_EQ(m_reports->lists()[static_cast<std::size_t>(fresh)].size(), 1U);
}

TEST_F(SystemMediaOriginTest, DestroyingAWaitingOriginEndsItsThread) {
    test::LogCapture log;
    create();
    end();
    // Created, never switched on, then destroyed: the thread ends without starting to observe.
    EXPECT_FALSE(log.contains("Observing system media"));
}

TEST_F(SystemMediaOriginTest, RapidSwitchingNeverLosesAStop) {
    create();
    handle_media();
    // Across 200 rounds, round % 4 picks where the switch-off lands: at once, after a yield, once
    // observing, or after a busy wait of 5 * (round % 40) µs, such as 35 µs in round 7 and at most
    // 195 µs.
    for (int round = 0; round < 200; ++round) {
        m_origin->active(true);
        // Switched off at different points of the observation's start.
        if (round % 4 == 1) {
            std::this_thread::yield();
        } else if (round % 4 == 2) {
            ASSERT_TRUE(observing());
        } else if (round % 4 == 3) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(5 * (round % 40));
            while (std::chrono::steady_clock::now() < until) {
            }
        }
        m_origin->active(false);
        // A stop that came while the observation was starting must end it all the same.
        ASSERT_TRUE(test::wait_until([&] { return control()->registration_count() == 0; }))
            << "round " << round;
    }
    // After all rounds, the origin still observes and publishes.
    m_origin->active(true);
    ASSERT_TRUE(observing());
    m_framework.report(one_pid, track("Still there", "Artist"));
    EXPECT_GE(m_reports->wait_for_title(one, "Still there"), 0);
    end();
}

TEST_F(SystemMediaOriginTest, AnObserverThatCannotBeCreatedIsTriedAgain) {
    test::TempDir empty_root;
    // An empty system root makes loading the framework fail, so creating the observer fails.
    platform::LoadableBundle::set_system_root(empty_root.path());
    test::LogCapture log;
    create();
    handle_media();
    m_origin->active(true);
    ASSERT_TRUE(log.wait_for("ERROR Failed to create the system media observer: "
                             "Failed to initialize MediaRemote Framework"));

    // Once the root is restored, the origin tries again on its own and starts observing.
    platform::LoadableBundle::reset_system_root();
    ASSERT_TRUE(observing());
    m_framework.report(one_pid, track("Song", "Artist"));
    EXPECT_GE(m_reports->wait_for_title(one, "Song"), 0);
}

} // namespace
