// The system now-playing observer driven through the framework stand-in: what it turns the framework's
// answers into, when it publishes, and how an observation starts and ends.

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gmock/gmock.h>

#include "definitions/origins/system_media_observer.h"
#include "media_reports.h"
#include "now_playing_framework.h"
#include "platform/mediaremote.h"
#include "platform/workspace.h"
#include "support/log_capture.h"
#include "util/exception.h"

namespace {

using namespace std::chrono_literals;
using platform::Dictionary;
using platform::Workspace;
using test::origins::find_media;
using test::origins::MediaList;
using test::origins::MediaReports;
namespace mr = platform::mediaremote;
namespace names = platform::mediaremote::names;

constexpr std::int32_t one_pid = 4101;
constexpr std::int32_t two_pid = 4102;
constexpr std::int32_t three_pid = 4103;
constexpr std::int32_t anonymous_pid = 4104;
const std::string one = "com.example.one";
const std::string two = "com.example.two";
const std::string three = "com.example.three";

// Converts the milliseconds of media::now_ms to seconds as a double, the unit the dictionary's
// elapsed time and timestamp take: 12345 ms becomes 12.345.
double seconds_now() {
    return static_cast<double>(media::now_ms()) / 1000.0;
}

// Passing std::nullopt leaves the artist key out entirely; the default gives every title the same
// artist, which the same-artist delay tests rely on.
Dictionary track(const std::string& title, std::optional<std::string> artist = "Artist") {
    Dictionary info{{std::string(names::title), title}};
    if (artist) {
        info.set(std::string(names::artist), *artist);
    }
    return info;
}

// A track playing from `elapsed` seconds at this moment.
Dictionary track_at(const std::string& title, double elapsed) {
    // The 300 s duration keeps the elapsed values used below inside the track, and the timestamp
    // of now makes `elapsed` hold as of the report itself.
    auto info = track(title);
    info.set(std::string(names::duration), 300.0);
    info.set(std::string(names::elapsed_time), elapsed);
    info.set(std::string(names::timestamp), platform::Date{seconds_now()});
    return info;
}

// Each test launches three named applications and one without a bundle identifier; an observer is
// started through start() and always stopped and joined in TearDown.
class SystemMediaObserverTest : public testing::Test {
protected:
    void SetUp() override {
        // The control is taken before any observer exists; its registration count is how the tests
        // see an observation begin and end.
        m_control = m_framework.control();
        ASSERT_NE(m_control, nullptr);
        auto& workspace = Workspace::shared();
        workspace.launch_application({one_pid, one, "One"});
        workspace.launch_application({two_pid, two, "Two"});
        workspace.launch_application({three_pid, three, "Three"});
        // The nullopt bundle identifier gives a running application whose media the first test
        // expects never to be published.
        workspace.launch_application({anonymous_pid, std::nullopt, "Anonymous"});
    }

    void TearDown() override {
        // stop() comes first, so the observation thread has been joined before the workspace's
        // applications are cleared.
        stop();
        Workspace::shared().reset();
    }

    // Runs a new observer's observation on its own thread, publishing into `m_reports`.
    void start(std::chrono::nanoseconds delay = 50ms) {
        // Counting registrations beforehand lets the wait below require a rise, so that start
        // returns only once this observer has registered with the framework and reports cannot
        // reach it too early.
        const int registrations = m_control->registration_count();
        // Each start gets a fresh list, so index 0 is always this observer's first publication;
        // the handler holds the list by shared pointer, so a publication after stop still has a
        // live target.
        m_reports = std::make_shared<MediaReports>();
        m_observer = std::make_unique<media::SystemMediaObserver>(media::SystemMediaObserverOptions{delay});
        m_observer->on_change([reports = m_reports](const MediaList& list) { reports->add(list); });
        // The raw pointer is sound for the thread's life because stop() joins the thread before
        // resetting m_observer.
        m_thread = std::thread([observer = m_observer.get()] { observer->observe(); });
        ASSERT_TRUE(test::wait_until([&] { return m_control->registration_count() > registrations; }));
    }

    void stop() {
        if (m_thread.joinable()) {
            // observe() blocks until cancelled, so cancel must precede the join; the join runs
            // within the watchdog, labelled "observe()".
            m_observer->cancel();
            test::within_watchdog("observe()", [this] { m_thread.join(); });
        }
        // Reset also runs when no thread was started, so a second stop() or a test that never
        // started is harmless.
        m_observer.reset();
    }

    void report(std::int32_t pid, Dictionary info, bool playing = true) {
        m_framework.report(pid, std::move(info), playing);
    }
    void report_info(std::int32_t pid, Dictionary info, bool playing = true) {
        m_framework.report_info(pid, std::move(info), playing);
    }

    test::origins::NowPlayingFramework m_framework;
    mr::Control* m_control = nullptr;
    std::shared_ptr<MediaReports> m_reports = std::make_shared<MediaReports>();
    std::unique_ptr<media::SystemMediaObserver> m_observer;
    std::thread m_thread;
};

// An untitled media, even one with artwork, and a media from an application without a bundle
// identifier are both dropped; the marker from `two` shows the earlier reports were already
// handled.
TEST_F(SystemMediaObserverTest, NothingIsKnownWithoutATitleOrABundleIdentifier) {
    start();
    auto untitled = track_at("", 1);
    // track_at always sets a title, so it is erased here; the artwork keeps a non-empty cover that
    // still must not make the media known.
    untitled.erase(names::title);
    untitled.set(std::string(names::artwork_mime_type), "image/png");
    untitled.set(std::string(names::artwork_data), platform::Bytes{1, 2, 3});
    report(one_pid, untitled);
    report(anonymous_pid, track("Anonymous song"));
    report(two_pid, track("Marker"));

    ASSERT_GE(m_reports->wait_for_title(two, "Marker"), 0);
    // The very first publication holds only the marker, so neither earlier report was ever
    // published.
    const auto first = m_reports->lists().front();
    ASSERT_EQ(first.size(), 1U);
    EXPECT_EQ(first.front()->metadata.title, "Marker");
    EXPECT_EQ(first.front()->player().identifier.interface, MediaInterface::MacMediaRemote);
    EXPECT_EQ(first.front()->player().name, "Two");
}

TEST_F(SystemMediaObserverTest, ConvertsTheFrameworksAnswers) {
    const platform::Bytes png{0x89, 'P', 'N', 'G'};
    const auto future = seconds_now() + 3600;
    struct Case {
        const char* name;
        Dictionary extra;
        bool playing;
        std::int64_t duration;
        std::int64_t position;
        bool cover;
    };
    // Durations and positions arrive in seconds and come out in whole milliseconds: 215.5 becomes
    // 215500, 0.9 becomes 0, an elapsed 300 beyond a 200 duration becomes 200000, and a future
    // timestamp leaves an elapsed 12 at 12000. A cover is expected only with a type, non-empty
    // data and at most 128 MiB; the oversized case is 134217729 bytes.
    const Case cases[] = {
        {"short duration", {{std::string(names::duration), 0.9}}, false, 0, 0, false},
        {"seconds in single precision", {{std::string(names::duration), 215.5}}, false, 215500, 0, false},
        {"elapsed beyond the duration",
         {{std::string(names::duration), 200.0}, {std::string(names::elapsed_time), 300.0}},
         false,
         200000,
         200000,
         false},
        {"timestamp in the future",
         {{std::string(names::elapsed_time), 12.0}, {std::string(names::timestamp), platform::Date{future}}},
         false,
         0,
         12000,
         false},
        {"artwork",
         {{std::string(names::artwork_mime_type), "image/png"}, {std::string(names::artwork_data), png}},
         true,
         0,
         0,
         true},
        {"artwork without a type", {{std::string(names::artwork_data), png}}, true, 0, 0, false},
        {"artwork beyond 128 MiB",
         {{std::string(names::artwork_mime_type), "image/png"},
          {std::string(names::artwork_data), platform::Bytes(128 * 1024 * 1024 + 1)}},
         true,
         0,
         0,
         false},
        {"empty artwork",
         {{std::string(names::artwork_mime_type), "image/png"},
          {std::string(names::artwork_data), platform::Bytes{}}},
         true,
         0,
         0,
         false},
    };
    // Each case runs its own observer, stopped at the end of the loop body, so its first
    // publication is index 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_control->reset();
        start();
        auto info = track(c.name, "Artist");
        info.set(std::string(names::album), "Album");
        for (const auto& [key, value] : c.extra) {
            info.set(key, value);
        }
        // Taken before the report, so position_timestamp must fall between the report and the
        // check.
        const auto before = media::now_ms();
        report_info(one_pid, info, c.playing);
        ASSERT_EQ(m_reports->wait_for_title(one, c.name), 0);
        const auto media = find_media(m_reports->lists().front(), one);
        EXPECT_EQ(media->metadata.artist, "Artist");
        EXPECT_EQ(media->metadata.album, "Album");
        EXPECT_EQ(media->playback.playing, c.playing);
        EXPECT_EQ(media->playback.duration, c.duration);
        // Positions are compared only for paused cases; the playing cases set no elapsed time and
        // leave their position unchecked.
        if (!c.playing) {
            EXPECT_EQ(media->playback.position, c.position);
        }
        EXPECT_GE(media->playback.position_timestamp, before);
        EXPECT_LE(media->playback.position_timestamp, media::now_ms());
        // ASSERT rather than EXPECT so that cover_image is dereferenced only when present.
        ASSERT_EQ(media->cover_image != nullptr, c.cover);
        if (c.cover) {
            const auto image = media->cover_image->get();
            EXPECT_EQ(image->data, png);
            EXPECT_EQ(image->content_type, "image/png");
        }
        stop();
    }
}

TEST_F(SystemMediaObserverTest, ATrackThatPlaysOnAsExpectedPublishesNothingButASeekDoes) {
    start();
    report_info(one_pid, track_at("Song", 10));
    ASSERT_GE(m_reports->wait_for_title(one, "Song"), 0);
    // Later waits start at this index, so only publications after the first report are searched.
    const auto published = m_reports->size();
    const auto first = find_media(m_reports->lists().back(), one);

    // Reported again a little later, at the position it has reached by then.
    const auto later = first->playback.current_position();
    report_info(one_pid, track_at("Song", static_cast<double>(later) / 1000.0));
    // A position whose timestamp is void cannot be compared: it is no change.
    auto void_timestamp = track_at("Song", static_cast<double>(later + 60000) / 1000.0);
    // Without the zeroed timestamp, this 60 s jump would count as a seek.
    void_timestamp.set(std::string(names::timestamp), platform::Date{0});
    report_info(one_pid, void_timestamp);
    // Five seconds ahead of the expected position: a seek, which must be published.
    report_info(one_pid, track_at("Song", static_cast<double>(later + 5000) / 1000.0));
    const auto seek = m_reports->wait_for(
        [&](const MediaList& list) {
            return find_media(list, one)->playback.current_position() >= later + 5000;
        },
        published);
    // The seek is the very next publication, so neither the unchanged nor the void-timestamp
    // report produced one.
    ASSERT_EQ(seek, static_cast<int>(published)) << "an unchanged report published";
    // Below the 60 s jump, showing the void-timestamp position was never taken in.
    EXPECT_LT(find_media(m_reports->lists()[published], one)->playback.current_position(), later + 60000);
}

TEST_F(SystemMediaObserverTest, ANewTitleOfTheSameArtistsIsPublishedOneAndAHalfSecondsLater) {
    // The default options' delay is used here instead of the 50 ms default of start.
    start(media::SystemMediaObserverOptions{}.publication_delay);
    report_info(one_pid, track("First"));
    ASSERT_EQ(m_reports->wait_for_title(one, "First"), 0);

    const auto start_time = std::chrono::steady_clock::now();
    report(one_pid, track("Second"));
    report(one_pid, track("Second")); // repeats within the delay add nothing
    // Index 1 means no list came out during the delay and the repeated report added none.
    EXPECT_EQ(m_reports->wait_for_title(one, "Second"), 1) << "something was published during the delay";
    // The check expects the default publication delay to be at least 1500 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start_time, 1500ms);
}

TEST_F(SystemMediaObserverTest, TheFirstMediaWithoutArtistWaitsUntilAnotherTitleArrives) {
    // With a ten-minute delay, anything published here came out without waiting for it.
    start(10min);
    report(one_pid, track("Lonely", std::nullopt));
    report(two_pid, track("Marker"));
    const auto marker = m_reports->wait_for_title(two, "Marker");
    // The marker's list is the first publication, yet it already holds the artistless title.
    ASSERT_EQ(marker, 0) << "the artistless title was published at once";
    const auto list = m_reports->lists().front();
    ASSERT_NE(find_media(list, one), nullptr);
    EXPECT_EQ(find_media(list, one)->metadata.title, "Lonely");
}

TEST_F(SystemMediaObserverTest, AnotherTitleEndsTheDelayAndTheDelayedStepPublishesNothingMore) {
    start(50ms);
    report_info(one_pid, track("A1", "X"));
    // The first title goes out at once; A2 by the same artist then waits out the 50 ms delay.
    ASSERT_EQ(m_reports->wait_for_title(one, "A1"), 0);
    report_info(one_pid, track("A2", "X"));
    report_info(two_pid, track("B1", "Y"));
    // Index 1 is the list with B1, and it already carries A2: another title ended A2's delay
    // instead of a separate publication.
    ASSERT_EQ(m_reports->wait_for_title(two, "B1"), 1);
    EXPECT_EQ(find_media(m_reports->lists()[1], one)->metadata.title, "A2");

    // Answered after the delayed step has come due, so that whatever it published comes first.
    m_control->set_completion_delay(300ms);
    report_info(three_pid, track("Marker", "Z"));
    // Index 2 means the delayed step for A2, due during the 300 ms, added no list of its own.
    EXPECT_EQ(m_reports->wait_for_title(three, "Marker"), 2);
}

TEST_F(SystemMediaObserverTest, AnotherApplicationsReportPausesTheOneThatPlayed) {
    start();
    report_info(one_pid, track_at("A", 30));
    ASSERT_GE(m_reports->wait_for_title(one, "A"), 0);
    report_info(two_pid, track_at("B", 0));
    const auto index = m_reports->wait_for_title(two, "B");
    ASSERT_GE(index, 0);
    const auto list = m_reports->lists()[static_cast<std::size_t>(index)];
    ASSERT_EQ(list.size(), 2U);
    const auto paused = find_media(list, one);
    EXPECT_FALSE(paused->playback.playing);
    // The paused position stays between 30 and 40 s: A's position is kept from when it stopped
    // playing, not reset or left running.
    EXPECT_GE(paused->playback.position, 30000);
    EXPECT_LT(paused->playback.position, 40000);
    EXPECT_TRUE(find_media(list, two)->playback.playing);
}

TEST_F(SystemMediaObserverTest, PlayingStateNotificationsChangeTrackedMediaOnly) {
    start();
    report(one_pid, track_at("A", 5));
    ASSERT_GE(m_reports->wait_for_title(one, "A"), 0);
    // Kept to check below that the notification's update leaves created_at no earlier than it was.
    const auto created = find_media(m_reports->lists().back(), one)->created_at;

    test::LogCapture log;
    // The control's next answer is paused `one` with the same track; the posted notification makes
    // the observer ask for it.
    m_control->set_state({one_pid, false, track_at("A", 5)});
    ASSERT_TRUE(m_control->post_is_playing_did_change());
    ASSERT_GE(
        m_reports->wait_for([&](const MediaList& list) { return !find_media(list, one)->playback.playing; }),
        0);
    EXPECT_GE(find_media(m_reports->lists().back(), one)->created_at, created);

    // `three` has no tracked media, so this notification must only log a warning.
    m_control->set_state({three_pid, true, std::nullopt});
    ASSERT_TRUE(m_control->post_is_playing_did_change());
    EXPECT_TRUE(log.wait_for("WARNING MediaRemote: playing state changed for untracked media"));
}

TEST_F(SystemMediaObserverTest, ATerminatedApplicationsMediaGoesAtOnce) {
    start();
    report_info(one_pid, track("A"));
    report_info(two_pid, track("B", "Other"));
    // Two lists exist only once both applications' media were published; the index bounds the next
    // wait.
    const auto both = m_reports->wait_for([](const MediaList& list) { return list.size() == 2; });
    ASSERT_GE(both, 0);

    // Terminating `two` must remove its media without any new report from the framework.
    ASSERT_TRUE(Workspace::shared().terminate_application(two_pid));
    const auto without_two = m_reports->wait_for([](const MediaList& list) { return list.size() == 1; },
                                                 static_cast<std::size_t>(both));
    ASSERT_GE(without_two, 0);
    EXPECT_EQ(m_reports->lists()[static_cast<std::size_t>(without_two)].front()->player().identifier.id, one);

    // An application without media goes unnoticed: the next publication is the marker's.
    const auto published = m_reports->size();
    ASSERT_TRUE(Workspace::shared().terminate_application(three_pid));
    // A different artist from A's, so the marker is not held by the same-artist delay.
    report_info(one_pid, track("Marker", "Someone else"));
    // The marker is the first publication after `published`, so terminating `three` published
    // nothing.
    EXPECT_EQ(m_reports->wait_for_title(one, "Marker", published), static_cast<int>(published));
}

TEST_F(SystemMediaObserverTest, AnObserverObservesOnceAndOnlyWithAHandler) {
    // No fixture observer is started, so the registration checks below count only this one.
    media::SystemMediaObserver observer;
    try {
        observer.observe();
        FAIL() << "observed without a handler";
    } catch (const util::exception& e) {
        EXPECT_STREQ(e.what(), "No event handler has been registered");
    }
    observer.on_change([](const MediaList&) {});
    std::thread thread([&] { observer.observe(); });
    // Exactly one registration: this observer has started, and the attempts below meet it running.
    ASSERT_TRUE(test::wait_until([&] { return m_control->registration_count() == 1; }));
    for (const auto& attempt :
         std::vector<std::function<void()>>{[&] { observer.observe(); }, [&] { observer.on_change({}); }}) {
        try {
            attempt();
            ADD_FAILURE() << "no error for a started observer";
        } catch (const util::exception& e) {
            EXPECT_STREQ(e.what(), "Observer is in a dirty state");
        }
    }
    observer.cancel();
    test::within_watchdog("observe()", [&] { thread.join(); });
    // Zero after the join: cancelling removed this observer's registration.
    EXPECT_EQ(m_control->registration_count(), 0);
}

TEST_F(SystemMediaObserverTest, ACancelThatComesWhileTheObservationStartsEndsIt) {
    // Fifty rounds with a yield on even rounds vary where cancel lands in observe's start; every
    // join must still finish.
    for (int round = 0; round < 50; ++round) {
        media::SystemMediaObserver observer;
        observer.on_change([](const MediaList&) {});
        std::thread thread([&] { observer.observe(); });
        if (round % 2 == 0) {
            std::this_thread::yield();
        }
        observer.cancel();
        test::within_watchdog("observe() after cancel()", [&] { thread.join(); });
    }
    media::SystemMediaObserver cancelled_first;
    cancelled_first.on_change([](const MediaList&) {});
    cancelled_first.cancel();
    // Cancelled before observing, observe() must return on its own without registering.
    test::within_watchdog("observe() of a cancelled observer", [&] { cancelled_first.observe(); });
    EXPECT_EQ(m_control->registration_count(), 0);
}

TEST_F(SystemMediaObserverTest, APendingPublicationBelongsToItsObserver) {
    start(10min);
    report_info(one_pid, track("Song"));
    ASSERT_EQ(m_reports->wait_for_title(one, "Song"), 0);
    report_info(one_pid, track("Next song"));
    // A new title by the same artist, held by the ten-minute delay.
    stop(); // what was reported has been taken in: its publication is pending

    // A new observer starts with nothing pending: the same title by the same artists goes out at once.
    start(10min);
    report_info(one_pid, track("Next song"));
    EXPECT_EQ(m_reports->wait_for_title(one, "Next song"), 0);
}

TEST_F(SystemMediaObserverTest, NothingIsPublishedOnceTheObservationHasEnded) {
    start(50ms);
    // A copy of the list this observer publishes into, checked after the observer is gone.
    const auto reports = m_reports;
    report_info(one_pid, track("Song"));
    ASSERT_EQ(reports->wait_for_title(one, "Song"), 0);
    report_info(one_pid, track("Next song"));
    stop();
    // Long past the delay: the step that was pending has no observer to publish for.
    EXPECT_LT(reports->wait_for_title(one, "Next song", 0, 300ms), 0);
}

} // namespace
