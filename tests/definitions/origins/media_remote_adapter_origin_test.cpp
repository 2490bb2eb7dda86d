// The adapter origin: what it makes of adapter data and terminations, and how it runs the adapter.

#include <chrono>
#include <mutex>

#include <gmock/gmock.h>

#include "definitions/origins/mediaremote/media_remote_adapter_origin.h"
#include "media_reports.h"
#include "platform/workspace.h"
#include "support/log_capture.h"
#include "temporary_adapter.h"

namespace {

using namespace std::chrono_literals;
using definitions::origins::mediaremote::AdapterRestartOptions;
using definitions::origins::mediaremote::MediaRemoteAdapterOrigin;
using definitions::origins::mediaremote::detail::AdapterData;
using definitions::origins::mediaremote::detail::AdapterReaderOptions;
using platform::Workspace;
using test::origins::full_line;
using test::origins::MediaList;
using test::origins::MediaReports;
using test::origins::TemporaryAdapter;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

// Log fragments that the tests count or wait for. `restarting` is the middle of the restart
// warning, so the text after it is the delay, as in "... (SIGKILL), starting it again in 10 ms".
constexpr const char* executing = "INFO MediaRemoteAdapter: Executing the adapter";
constexpr const char* restarting = "), starting it again in ";
constexpr const char* irrecoverable =
    "ERROR MediaRemoteAdapter: The adapter encountered an irrecoverable error, stopping";

// Builds adapter data with only the bundle identifier, title and playing state set. Every other
// field keeps AdapterData's default, so tests that need more fields set them on the result.
AdapterData data(const std::string& bundle_identifier, std::optional<std::string> title,
                 bool playing = true) {
    AdapterData result;
    result.bundle_identifier = bundle_identifier;
    result.title = std::move(title);
    result.playing = playing;
    return result;
}

// Records the source reports: the bundle identifiers and names of each.
class SourceReports {
public:
    // Turns one source report into "id=name" strings in the order given, writing "-" for a player
    // with no name. It appends them under the same lock that reports() takes, so a report and a
    // read never overlap.
    void add(const std::vector<std::shared_ptr<const media::MediaSource>>& sources) {
        std::vector<std::string> entry;
        for (const auto& source : sources) {
            const auto& player = source->selected_player();
            entry.push_back(player.identifier.id + "=" + player.name.value_or("-"));
        }
        std::lock_guard lock(m_mutex);
        m_reports.push_back(std::move(entry));
    }
    // Returns a copy taken under the lock, so the caller can inspect it while more reports arrive.
    std::vector<std::vector<std::string>> reports() const {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::vector<std::string>> m_reports;
};

class MediaRemoteAdapterOriginTest : public testing::Test {
protected:
    // Ends the origin inside a watchdog so that a hang fails the test. It then clears the shared
    // workspace and the registered application, so the next test starts with no running or known
    // applications.
    void TearDown() override {
        if (m_origin != nullptr) {
            test::within_watchdog("destroy() and join()", [this] {
                m_origin->destroy();
                m_origin->join();
            });
        }
        m_origin.reset();
        Workspace::shared().reset();
        platform::bundle::unregister_application("com.example.a");
    }

    // Makes a fresh origin and connects both handlers to the recorders. The lambdas hold their own
    // shared pointers, so an origin keeps recording into the recorder it was created with even
    // after m_media is replaced.
    void create(AdapterReaderOptions options = {}) {
        m_origin = std::make_shared<MediaRemoteAdapterOrigin>(std::move(options));
        m_origin->on_media([reports = m_media](MediaList list) { reports->add(std::move(list)); });
        m_origin->on_source(
            [reports = m_sources](std::vector<std::shared_ptr<const media::MediaSource>> sources) {
                reports->add(sources);
            });
    }

    std::shared_ptr<MediaReports> m_media = std::make_shared<MediaReports>();
    std::shared_ptr<SourceReports> m_sources = std::make_shared<SourceReports>();
    std::shared_ptr<MediaRemoteAdapterOrigin> m_origin;
};

// Two applications run, and only the first has a registered name. Each media list holds just the
// latest data's media. The source reports list every application that has sent data until it ends:
// a, then a and b, then a after b ends, then none. Terminating b, the last to report, adds an
// empty media list; terminating a afterwards adds none.
TEST_F(MediaRemoteAdapterOriginTest, ReportsTheLatestMediaAndEveryApplicationUntilItTerminates) {
    const TemporaryAdapter adapter(test::origins::printing_then_waiting(""));
    platform::bundle::register_application("com.example.a", "Player A");
    // The applications are launched with these pids so that terminating them below reaches the
    // origin.
    Workspace::shared().launch_application({4301, "com.example.a", "A"});
    Workspace::shared().launch_application({4302, "com.example.b", "B"});
    create();
    m_origin->active(true);

    m_origin->handle_data(data("com.example.a", "Song A"));
    m_origin->handle_data(data("com.example.b", "Song B"));
    auto lists = m_media->lists();
    ASSERT_EQ(lists.size(), 2U);
    ASSERT_EQ(lists[1].size(), 1U);
    EXPECT_EQ(lists[0].front()->player().name, "Player A");
    EXPECT_EQ(lists[1].front()->metadata.title, "Song B");
    EXPECT_EQ(lists[1].front()->player().identifier.interface, MediaInterface::MacMediaRemote);
    // The unregistered application's media has no player name, although its source report below
    // shows the bundle identifier where the name would be.
    EXPECT_EQ(lists[1].front()->player().name, std::nullopt);

    ASSERT_TRUE(Workspace::shared().terminate_application(4302));
    ASSERT_EQ(m_media->size(), 3U);
    EXPECT_TRUE(m_media->lists().back().empty());
    ASSERT_TRUE(Workspace::shared().terminate_application(4301));
    EXPECT_EQ(m_media->size(), 3U) << "only the application reported last empties the media";

    const auto sources = m_sources->reports();
    ASSERT_EQ(sources.size(), 4U);
    EXPECT_THAT(sources[0], ElementsAre("com.example.a=Player A"));
    EXPECT_THAT(sources[1], UnorderedElementsAre("com.example.a=Player A", "com.example.b=com.example.b"));
    EXPECT_THAT(sources[2], ElementsAre("com.example.a=Player A"));
    EXPECT_TRUE(sources[3].empty());
}

// Data without a title, whether absent or empty, yields no media but still yields one source
// report each. Full data is converted: duration 200000000 becomes 200000 (divided by 1000), an
// elapsed time of 250000000 that runs past the duration is held at 200000, and timestamp
// 1700000000123456 becomes 1700000000123.
TEST_F(MediaRemoteAdapterOriginTest, TurnsAdapterDataIntoMedia) {
    const TemporaryAdapter adapter(test::origins::printing_then_waiting(""));
    create();
    m_origin->active(true);

    m_origin->handle_data(data("com.example.untitled", std::nullopt));
    m_origin->handle_data(data("com.example.untitled", ""));
    EXPECT_EQ(m_media->size(), 0U);
    EXPECT_EQ(m_sources->reports().size(), 2U);

    auto full = data("com.example.a", "Song", false);
    full.artist = "Artist";
    full.album = "Album";
    full.duration = 200000000;
    full.elapsed_time = 250000000;
    full.timestamp = 1700000000123456;
    full.artwork_mime_type = "image/jpeg";
    // The artwork bytes only need to be non-empty here; the cover keeps the content type it was
    // given.
    full.artwork_data = std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF};
    m_origin->handle_data(full);
    ASSERT_EQ(m_media->size(), 1U);
    const auto media = m_media->lists().back().front();
    EXPECT_EQ(media->metadata.artist, "Artist");
    EXPECT_EQ(media->metadata.album, "Album");
    EXPECT_FALSE(media->playback.playing);
    EXPECT_EQ(media->playback.duration, 200000);
    EXPECT_EQ(media->playback.position, 200000);
    EXPECT_EQ(media->playback.position_timestamp, 1700000000123);
    ASSERT_NE(media->cover_image, nullptr);
    EXPECT_EQ(media->cover_image->get()->content_type, "image/jpeg");

    // With no elapsed time the position is 0. Both empty artwork and artwork one byte over 128 MiB
    // (134217729 bytes) give no cover.
    full.elapsed_time.reset();
    for (const std::size_t size : {std::size_t{0}, std::size_t{128 * 1024 * 1024 + 1}}) {
        full.artwork_data = std::vector<std::uint8_t>(size);
        m_origin->handle_data(full);
        EXPECT_EQ(m_media->lists().back().front()->cover_image, nullptr) << size;
        EXPECT_EQ(m_media->lists().back().front()->playback.position, 0);
    }
}

// Once the media handler is cleared, data is dropped with a warning. The last source report names
// only the later application, so the dropped data left no source behind either.
TEST_F(MediaRemoteAdapterOriginTest, DataBeforeAMediaHandlerIsDropped) {
    const TemporaryAdapter adapter(test::origins::printing_then_waiting(""));
    create();
    m_origin->on_media({});
    m_origin->active(true);
    test::LogCapture log;
    m_origin->handle_data(data("com.example.early", "Early"));
    EXPECT_TRUE(log.contains("WARNING MediaRemoteAdapter: Cannot notify media without a media handler"));
    m_origin->on_media([reports = m_media](MediaList list) { reports->add(std::move(list)); });
    m_origin->handle_data(data("com.example.later", "Song"));
    EXPECT_THAT(m_sources->reports().back(), ElementsAre("com.example.later=com.example.later"));
}

// The adapter prints one line and exits with ADAPTER_STATUS, or with 0 when that is unset. A clean
// exit is followed by another run, so the test waits for at least three executions; a status of 1
// stops the origin for good.
TEST_F(MediaRemoteAdapterOriginTest, AnAdapterThatEndsWellIsRunAgainAndOneThatFailsStopsTheOrigin) {
    const TemporaryAdapter adapter("print '" + full_line("com.example.a", "Again") +
                                   "', \"\\n\"; exit($ENV{ADAPTER_STATUS} // 0);\n");
    test::LogCapture log;
    create();
    m_origin->active(true);
    ASSERT_TRUE(test::wait_until([&] { return log.count(executing) >= 3; }));
    EXPECT_GE(m_media->wait_for_title("com.example.a", "Again"), 0);
    m_origin->active(false);
    EXPECT_FALSE(log.contains(irrecoverable));
    m_origin->destroy();
    m_origin->join();

    AdapterReaderOptions failing;
    failing.environment = {{"ADAPTER_STATUS", "1"}};
    // A fresh recorder and a cleared log make the counts below cover only the failing origin.
    m_media = std::make_shared<MediaReports>();
    create(failing);
    log.clear();
    m_origin->active(true);
    ASSERT_TRUE(log.wait_for(irrecoverable));
    // join() returns because the origin stopped on its own after the irrecoverable error.
    m_origin->join();
    m_origin->active(false);
    m_origin->active(true);
    EXPECT_EQ(log.count(executing), 1) << "a stopped origin is never switched on again";
    EXPECT_EQ(log.count(restarting), 0);
    // What the adapter reported does not outlive it.
    const auto lists = m_media->lists();
    ASSERT_EQ(lists.size(), 2U);
    EXPECT_EQ(lists[0].size(), 1U);
    EXPECT_TRUE(lists[1].empty());
}

// The expected delays show the restart rule for {10ms, 40ms, 1500ms}. The wait starts at 10 ms and
// doubles after each failed run, up to 40 ms. It drops back to 10 ms after the fifth run lasts
// longer than 1500 ms by sleeping 1.6 s. Six executions give five restart warnings, because the
// sixth run's exit status of 1 is irrecoverable.
TEST_F(MediaRemoteAdapterOriginTest, AnAdapterEndedByAForeignSignalIsStartedAgainLaterAndLater) {
    // Every start reports "Run <n>" and kills itself, but the fifth lives long enough to count as a
    // steady run and the sixth fails with a status of its own.
    const TemporaryAdapter adapter(R"($| = 1;
my $starts = "$ENV{ADAPTER_DIR}/starts";
open(my $count, '>>', $starts) or die; print $count "x"; close $count;
my $run = -s $starts;
print qq({"type":"data","diff":false,"payload":{"bundleIdentifier":"com.example.a","playing":true,"title":"Run $run"}}\n);
select(undef, undef, undef, 1.6) if $run == 5;
exit 1 if $run == 6;
kill 'KILL', $$;
)");
    AdapterReaderOptions options;
    // The script counts its starts in a file under this directory, so each run learns its number
    // from the file's size.
    options.environment = {{"ADAPTER_DIR", adapter.dir().path().string()}};
    test::LogCapture log;
    m_origin = std::make_shared<MediaRemoteAdapterOrigin>(options, AdapterRestartOptions{10ms, 40ms, 1500ms});
    m_origin->on_media([reports = m_media](MediaList list) { reports->add(std::move(list)); });
    m_origin->active(true);
    ASSERT_TRUE(log.wait_for(irrecoverable)) << log.text();
    m_origin->join();

    std::vector<std::string> delays;
    for (const auto& line : log.lines()) {
        if (const auto at = line.find(restarting); at != std::string::npos) {
            delays.push_back(line.substr(at + std::string(restarting).size()));
        }
    }
    EXPECT_THAT(delays, ElementsAre("10 ms", "20 ms", "40 ms", "40 ms", "10 ms"));
    EXPECT_TRUE(log.contains("WARNING MediaRemoteAdapter: The adapter was ended by signal 9 (SIGKILL), "
                             "starting it again in 10 ms"));
    EXPECT_EQ(log.count(executing), 6);
    // Each run's media, and after each run's end that nothing plays.
    const auto lists = m_media->lists();
    // Each run gives two lists: its media, then the empty list sent when it ended. Six runs
    // therefore give 12.
    ASSERT_EQ(lists.size(), 12U);
    for (std::size_t run = 0; run < 6; ++run) {
        ASSERT_EQ(lists[2 * run].size(), 1U) << run;
        EXPECT_EQ(lists[2 * run].front()->metadata.title, "Run " + std::to_string(run + 1));
        EXPECT_TRUE(lists[2 * run + 1].empty()) << run;
    }
}

// With every restart delay set to an hour, switching off must cut short the pending wait and
// return within 5 s. Switching on again runs the adapter at once; it kills itself again and waits
// a second time.
TEST_F(MediaRemoteAdapterOriginTest, AWaitForARestartDoesNotHoldUpStopping) {
    const TemporaryAdapter adapter("kill 'KILL', $$;\n");
    test::LogCapture log;
    m_origin =
        std::make_shared<MediaRemoteAdapterOrigin>(AdapterReaderOptions{}, AdapterRestartOptions{1h, 1h, 1h});
    m_origin->active(true);
    ASSERT_TRUE(log.wait_for(restarting));
    test::within_watchdog(
        "active(false) while a restart waits", [this] { m_origin->active(false); }, 5s);
    // Switched on again, the adapter starts at once.
    m_origin->active(true);
    ASSERT_TRUE(test::wait_until([&] { return log.count(restarting) == 2; }));
    EXPECT_EQ(log.count(executing), 2);
    test::within_watchdog(
        "destroy() and join() while a restart waits",
        [this] {
            m_origin->destroy();
            m_origin->join();
        },
        5s);
}

// Twenty quick on/off rounds, half of them waiting for the song, must never be taken for an
// irrecoverable end, whatever status the stopped adapter returns.
TEST_F(MediaRemoteAdapterOriginTest, StoppingTheAdapterIsANormalEndWhateverItsStatus) {
    const TemporaryAdapter adapter(
        test::origins::printing_then_waiting(full_line("com.example.a", "Song"), 1));
    test::LogCapture log;
    create();
    for (int round = 1; round <= 20; ++round) {
        m_origin->active(true);
        // Odd rounds switch off without waiting, so the stop may reach the adapter before or after
        // it prints.
        if (round % 2 == 0) {
            // Searching from the current size skips the song reported in earlier rounds.
            ASSERT_GE(m_media->wait_for_title("com.example.a", "Song", m_media->size()), 0)
                << "round " << round;
        }
        test::within_watchdog("active(false)", [this] { m_origin->active(false); });
    }
    EXPECT_FALSE(log.contains(irrecoverable));

    // The adapter exits with 0 when it is stopped: destroying must not start it again.
    const TemporaryAdapter well_behaved(
        test::origins::printing_then_waiting(full_line("com.example.a", "Song")));
    m_origin.reset();
    create();
    m_origin->active(true);
    ASSERT_GE(m_media->wait_for_title("com.example.a", "Song", m_media->size()), 0);
    // Executions are counted before destroying, to show that the stop starts no further run.
    const auto runs = log.count(executing);
    test::within_watchdog("destroy() and join()", [this] {
        m_origin->destroy();
        m_origin->join();
    });
    EXPECT_EQ(log.count(executing), runs);
    EXPECT_FALSE(log.contains(irrecoverable));
}

// The adapter ignores the termination signal. With a 100 ms grace it is killed after that wait,
// with one warning per round. The kill counts neither as a failure nor as a reason to restart.
TEST_F(MediaRemoteAdapterOriginTest, SwitchingOffEndsAnAdapterThatIgnoresTheTerminationSignal) {
    // The line goes out once the signal is ignored.
    const TemporaryAdapter adapter("$SIG{TERM} = 'IGNORE'; $| = 1; print '" +
                                   full_line("com.example.a", "Song") + "', \"\\n\"; sleep 1 while 1;\n");
    AdapterReaderOptions options;
    options.termination_grace = 100ms;
    test::LogCapture log;
    create(options);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        m_origin->active(true);
        ASSERT_GE(m_media->wait_for_title("com.example.a", "Song", m_media->size()), 0);
        test::within_watchdog("active(false)", [this] { m_origin->active(false); });
        EXPECT_EQ(log.count("WARNING MediaRemoteAdapter: The adapter did not end within 100 ms of the "
                            "termination signal and was killed"),
                  round);
    }
    EXPECT_FALSE(log.contains(irrecoverable));
    EXPECT_EQ(log.count(restarting), 0);
}

// The real adapter script, reading a feed instead of the session bus.
TEST_F(MediaRemoteAdapterOriginTest, ReportsWhatTheAdapterScriptReads) {
    // The feed holds one player entry. Its player name maps to the bundle identifier awaited
    // below, its artist list is joined with ", ", its length of 200000000 becomes 200000, and its
    // position of 1000000 becomes at least 1000 ms because it is playing.
    test::TempDir dir;
    const auto feed = dir.write(
        "feed",
        R"({"player":"spotify","status":"Playing","metadata":{"xesam:title":"Feed song",)"
        R"("xesam:artist":["A","B"],"xesam:album":"Feed album","mpris:length":200000000},"position":1000000})"
        "\n");
    AdapterReaderOptions options;
    // The session bus address is given as std::nullopt next to the feed path, and the assertions
    // below expect exactly what the feed holds.
    options.environment = {{"CORVALA_ADAPTER_FEED", feed.string()},
                           {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
    create(options);
    m_origin->active(true);
    const auto index = m_media->wait_for_title("com.spotify.client", "Feed song");
    ASSERT_GE(index, 0);
    const auto media = m_media->lists()[static_cast<std::size_t>(index)].front();
    EXPECT_EQ(media->metadata.artist, "A, B");
    EXPECT_EQ(media->metadata.album, "Feed album");
    EXPECT_EQ(media->playback.duration, 200000);
    EXPECT_TRUE(media->playback.playing);
    EXPECT_GE(media->playback.current_position(), 1000);
    EXPECT_THAT(m_sources->reports().back(), ElementsAre("com.spotify.client=com.spotify.client"));
}

} // namespace
