// Running the adapter: small scripts in a temporary bundle stand in for it.

#include <csignal>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include "definitions/origins/mediaremote/adapter_reader.h"
#include "definitions/origins/mediaremote/media_remote_adapter_origin.h"
#include "media_reports.h"
#include "support/log_capture.h"
#include "temporary_adapter.h"

namespace {

using namespace std::chrono_literals;
using definitions::origins::mediaremote::detail::AdapterData;
using definitions::origins::mediaremote::detail::AdapterExit;
using definitions::origins::mediaremote::detail::AdapterReader;
using definitions::origins::mediaremote::detail::AdapterReaderOptions;
using definitions::origins::mediaremote::detail::create_adapter_reader;
using test::origins::full_line;
using test::origins::TemporaryAdapter;
using testing::ElementsAre;

// What the reader's callback received.
class Received {
public:
    // The title is recorded before the counter is incremented, so a waiter who sees a count of n
    // finds at least n titles.
    AdapterReader::Callback callback() {
        return [this](const AdapterData& data) {
            {
                std::lock_guard lock(m_mutex);
                m_titles.push_back(data.title.value_or("-"));
            }
            m_count.increment();
        };
    }
    std::vector<std::string> titles() const {
        std::lock_guard lock(m_mutex);
        return m_titles;
    }
    bool wait_for(int count) { return m_count.wait_for(count); }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_titles;
    test::Counter m_count;
};

// Creates a reader that reports to received, and records a test failure when none could be
// created.
std::unique_ptr<AdapterReader> reader_for(Received& received, AdapterReaderOptions options = {}) {
    auto reader = create_adapter_reader(received.callback(), std::move(options));
    EXPECT_NE(reader, nullptr);
    return reader;
}

TEST(AdapterReader, RunsTheScriptWithItsCommandLineAndReportsItsLinesAndStatus) {
    // The script unbuffers its output and prints its command line to standard error. It then
    // writes a full line, a diff, and three lines that must be rejected, so only "One" and "Two"
    // reach the callback. It ends with exit status 3.
    const TemporaryAdapter adapter(R"($| = 1;
print STDERR join(' ', $0, @ARGV), "\n";
print <<'END';
)" + full_line("com.example.one", "One") +
                                   R"(
{"type":"data","diff":true,"payload":{"title":"Two"}}
not json
1e999
{"type":"data","diff":true,"payload":{"durationMicros":1e400}}
END
print STDERR "something went wrong\n";
exit 3;
)");
    Received received;
    test::LogCapture log;
    auto reader = reader_for(received);
    // Starts as a signalled -1, so an execute() that never assigns cannot pass.
    AdapterExit status{-1, true};
    test::within_watchdog("execute()", [&] { status = reader->execute(); });
    EXPECT_EQ(status.status, 3);
    EXPECT_FALSE(status.signalled);
    EXPECT_THAT(received.titles(), ElementsAre("One", "Two"));
    // Standard-error lines are logged as errors. The logged command line shows the script
    // receiving the framework path, then "stream --micros --debounce=100".
    EXPECT_TRUE(log.contains("ERROR MediaRemoteAdapter: " + adapter.script().string() + " " +
                             adapter.framework().string() + " stream --micros --debounce=100"))
        << log.text();
    EXPECT_TRUE(log.contains("ERROR MediaRemoteAdapter: something went wrong"));
    EXPECT_TRUE(log.contains("ERROR MediaRemoteAdapter: Failed to parse adapter output: "));
}

// The second run's diff is applied to the data kept from the first run's last full line, giving
// "Two".
TEST(AdapterReader, ADiffAppliesToTheLastDataOfTheReadersEarlierRun) {
    const TemporaryAdapter adapter(
        "open(my $f, '<', $ENV{ADAPTER_LINES}) or die; print while <$f>; exit 0;\n");
    const auto lines = adapter.dir() / "lines";
    AdapterReaderOptions options;
    options.environment = {{"ADAPTER_LINES", lines.string()}};
    Received received;
    auto reader = reader_for(received, options);
    adapter.dir().write("lines", full_line("com.example.one", "One") + "\n");
    EXPECT_EQ(reader->execute().status, 0);
    adapter.dir().write("lines", R"({"type":"data","diff":true,"payload":{"title":"Two"}})"
                                 "\n");
    EXPECT_EQ(reader->execute().status, 0);
    EXPECT_THAT(received.titles(), ElementsAre("One", "Two"));
}

TEST(AdapterReader, ADroppedLineRestartsTheAdapterAndNoDiffMeetsTheStaleState) {
    // The first start writes a line that is too long, then a diff meant for that line's track; the
    // second start begins, as every start of the adapter does, with a full line. The first start ends
    // on the termination signal or, when it ignores that, is killed.
    struct Case {
        const char* name;
        std::string on_term;
        int kills;
    };
    // on_term is the Perl TERM handling; kills is how many times the reader must report killing
    // the first start.
    const std::vector<Case> cases{{"ending on the signal", "sub { exit 0 }", 0},
                                  {"ignoring it", "'IGNORE'", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The script counts its starts in a file. On the first start (file size equal to one
        // "start\n"), it prints "One", a line past the 128-byte limit, and a diff, then sleeps.
        // Any later start prints "Three" and exits 0.
        const TemporaryAdapter adapter(R"($| = 1;
$SIG{TERM} = )" + c.on_term + R"(;
my $starts = "$ENV{ADAPTER_DIR}/starts";
open(my $count, '>>', $starts) or die; print $count "start\n"; close $count;
if (-s $starts == length("start\n")) {
    print <<'END';
)" + full_line("com.example.one", "One") +
                                       R"(
)" + full_line("com.example.two", "Lost " + std::string(200, 'x')) +
                                       R"(
{"type":"data","diff":true,"payload":{"title":"Stale"}}
END
    sleep 1 while 1;
}
print ')" + full_line("com.example.two", "Three") +
                                       R"(', "\n";
exit 0;
)");
        AdapterReaderOptions options;
        options.environment = {{"ADAPTER_DIR", adapter.dir().path().string()}};
        // The 200 x's in the second line put it over 128 bytes. The short delay and grace period
        // keep the restart quick.
        options.max_line_bytes = 128;
        options.restart_delay = 10ms;
        options.termination_grace = 100ms;
        Received received;
        test::LogCapture log;
        auto reader = reader_for(received, options);
        int status = -1;
        test::within_watchdog("execute()", [&] { status = reader->execute().status; });
        EXPECT_EQ(status, 0);
        // After the dropped line, the diff finds no previous data and is rejected, so "Stale"
        // never arrives; the restart's full line brings "Three".
        EXPECT_THAT(received.titles(), ElementsAre("One", "Three"));
        EXPECT_TRUE(
            log.contains("WARNING MediaRemoteAdapter: Dropping an output line of more than 128 bytes"));
        EXPECT_TRUE(log.contains("ERROR MediaRemoteAdapter: Got a diff without previous data"));
        EXPECT_EQ(
            log.count("WARNING MediaRemoteAdapter: Restarting the adapter to read its whole state again"), 1);
        EXPECT_EQ(log.count("WARNING MediaRemoteAdapter: The adapter did not end within 100 ms of the "
                            "termination signal and was killed"),
                  c.kills);
    }
}

TEST(AdapterReader, AHighResolutionCoverArrivesWhole) {
    // 12 MiB of image, 16 MiB of Base64 in the line: a 3000 x 3000 cover, say, as PNG.
    constexpr std::size_t image_bytes = 12 * 1024 * 1024;
    // The image repeats the bytes 0 to 250 and is cut to exactly image_bytes, so the byte at index
    // i is i % 251. The extra repetition from the + 1 makes sure the text is long enough to cut.
    const TemporaryAdapter adapter(R"($| = 1;
$SIG{TERM} = sub { exit 0 };
use MIME::Base64;
my $image = join('', map { chr($_) } 0..250) x ()" +
                                   std::to_string(image_bytes / 251 + 1) +
                                   R"();
substr($image, )" + std::to_string(image_bytes) +
                                   R"() = '';
print '{"type":"data","diff":false,"payload":{"bundleIdentifier":"com.example.one","playing":true,',
    '"title":"Cover","artworkMimeType":"image/png","artworkData":"', encode_base64($image, ''), '"}}', "\n";
sleep 1 while 1;
)");
    std::optional<std::vector<std::uint8_t>> artwork;
    test::Signal received;
    auto reader = create_adapter_reader([&](const AdapterData& data) {
        artwork = data.artwork_data;
        received.notify();
    });
    ASSERT_NE(reader, nullptr);
    // execute() runs until cancel(), so it needs its own thread, joined after the cancel.
    std::thread run([&] { reader->execute(); });
    // Generous: a line this long takes seconds to parse under a sanitizer.
    const bool arrived = received.wait(60s);
    reader->cancel();
    run.join();
    ASSERT_TRUE(arrived);
    ASSERT_TRUE(artwork.has_value());
    ASSERT_EQ(artwork->size(), image_bytes);
    for (const std::size_t at : {std::size_t{0}, std::size_t{250}, std::size_t{251}, image_bytes - 1}) {
        // For example, index 251 must hold 0, and index 250 must hold 250.
        EXPECT_EQ((*artwork)[at], at % 251) << at;
    }
}

TEST(AdapterReader, TheAdapterDoesNotOutliveAProgramThatEndsAbnormally) {
    // The pid is written to a temporary file, then renamed, so the test never reads a partly
    // written pid.
    const TemporaryAdapter adapter(R"(open(my $f, '>', "$ENV{ADAPTER_DIR}/pid.tmp") or die;
print $f $$; close $f;
rename("$ENV{ADAPTER_DIR}/pid.tmp", "$ENV{ADAPTER_DIR}/pid") or die;
sleep 1 while 1;
)");
    // The program is a child of this test that runs the adapter and is killed.
    const pid_t program = ::fork();
    // The child process calls execute() and is then killed with SIGKILL, so none of its own
    // cleanup runs.
    ASSERT_GE(program, 0);
    if (program == 0) {
        AdapterReaderOptions options;
        options.environment = {{"ADAPTER_DIR", adapter.dir().path().string()}};
        auto reader = create_adapter_reader([](const AdapterData&) {}, options);
        reader->execute();
        ::_exit(0);
    }
    const auto pid_file = adapter.dir() / "pid";
    const bool started = test::wait_until([&] { return std::filesystem::exists(pid_file); });
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    ASSERT_TRUE(started);
    // After the program's death, the adapter must be gone or a zombie; the kill below ends it
    // anyway if it is not.
    const pid_t adapter_pid = std::stoi(test::read_file(pid_file));
    EXPECT_TRUE(test::wait_until([&] {
        std::ifstream stat("/proc/" + std::to_string(adapter_pid) + "/stat");
        std::string text;
        // Gone, or a zombie that nobody has collected yet.
        return !std::getline(stat, text) || text.find(") Z ") != std::string::npos;
    }));
    ::kill(adapter_pid, SIGKILL);
}

// Runs the adapter, cancels it `pause` after its first state arrived and returns how it ended; none
// when no state arrived.
std::optional<AdapterExit> cancelled_after_first_state(AdapterReader& reader, Received& received,
                                                       std::chrono::milliseconds pause = 0ms) {
    // execute()'s result goes through the promise. Even when no state arrives, the reader is
    // cancelled and the thread joined before returning.
    std::promise<AdapterExit> status;
    auto result = status.get_future();
    std::thread run([&] { status.set_value(reader.execute()); });
    const bool started = received.wait_for(1);
    std::this_thread::sleep_for(pause);
    reader.cancel();
    test::within_watchdog("execute() after cancel()", [&] { result.wait(); });
    run.join();
    return started ? std::optional(result.get()) : std::nullopt;
}

TEST(AdapterReader, ACancelledAdapterEndsByTheSignalOrIsKilledAfterTheGracePeriod) {
    constexpr const char* killed =
        "WARNING MediaRemoteAdapter: The adapter did not end within 200 ms of the termination signal and "
        "was killed";
    struct Case {
        const char* name;
        std::string on_term;
        int status;
    };
    // With the default handling, Perl ends on SIGTERM itself. When it ignores the signal, the
    // reader kills it after 200 ms and logs that once.
    const std::vector<Case> cases{{"ending on the signal", "'DEFAULT'", SIGTERM},
                                  {"ignoring it", "'IGNORE'", SIGKILL}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The line goes out once the signal's handling is set.
        const TemporaryAdapter adapter("$SIG{TERM} = " + c.on_term + "; $| = 1; print '" +
                                       full_line("com.example.one", "One") +
                                       "', \"\\n\"; sleep 1 while 1;\n");
        Received received;
        test::LogCapture log;
        AdapterReaderOptions options;
        options.termination_grace = 200ms;
        auto reader = reader_for(received, options);
        const auto exit = cancelled_after_first_state(*reader, received);
        ASSERT_TRUE(exit);
        EXPECT_EQ(exit->status, c.status);
        EXPECT_TRUE(exit->signalled);
        EXPECT_EQ(log.count(killed), c.status == SIGKILL ? 1 : 0);
    }
}

// The kill may come while the adapter is already ending by itself (here it frees a large memory after
// its exit call, which takes a while); then the adapter ends with its own status and held nobody up.
TEST(AdapterReader, TheKillIsReportedOnlyWhenItEndedTheAdapter) {
    // With a grace period of 0, the kill follows the termination signal at once.
    constexpr const char* killed =
        "WARNING MediaRemoteAdapter: The adapter did not end within 0 ms of the termination signal and was "
        "killed";
    // Allocating 64 MiB makes the exit slow, so the cancel 5 ms after the line lands while the
    // adapter is ending.
    const TemporaryAdapter adapter("use POSIX (); $| = 1; my $memory = 'x' x (64 << 20); print '" +
                                   full_line("com.example.one", "One") + "', \"\\n\"; POSIX::_exit(0);\n");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Received received;
        test::LogCapture log;
        AdapterReaderOptions options;
        options.termination_grace = 0ns;
        auto reader = reader_for(received, options);
        // 5 ms after its line the adapter is in its exit.
        const auto exit = cancelled_after_first_state(*reader, received, 5ms);
        ASSERT_TRUE(exit);
        const bool killed_by_the_reader = exit->signalled && exit->status == SIGKILL;
        // Either the reader's kill ended it, with one warning, or it ended on its own with status
        // 0 and no warning. Three rounds try both timings.
        EXPECT_TRUE(killed_by_the_reader || (!exit->signalled && exit->status == 0)) << exit->status;
        EXPECT_EQ(log.count(killed), killed_by_the_reader ? 1 : 0);
    }
}

TEST(AdapterReader, AMissingInterpreterIsAFailedRunNotACrash) {
    const TemporaryAdapter adapter("exit 0;\n");
    Received received;
    test::LogCapture log;
    AdapterReaderOptions options;
    options.interpreter = "/nonexistent/perl";
    auto reader = reader_for(received, options);
    const auto exit = reader->execute();
    // A failed start reports status 127, unsignalled, and logs the interpreter's path.
    EXPECT_EQ(exit.status, 127);
    EXPECT_FALSE(exit.signalled);
    EXPECT_TRUE(
        log.contains("ERROR MediaRemoteAdapter: The adapter could not be started with /nonexistent/perl"));
}

TEST(AdapterReader, OutputThatAChildKeepsOpenIsNotWaitedForLong) {
    // The script forks a child that sleeps 30 s holding the output open, then prints a line and
    // exits 0. The reader must stop waiting for the output's end after 200 ms.
    const TemporaryAdapter adapter("$| = 1;\nmy $pid = fork();\nif ($pid == 0) { sleep 30; exit 0; }\n"
                                   "print STDERR \"child $pid\\n\";\nprint '" +
                                   full_line("com.example.one", "Before") + "', \"\\n\";\nexit 0;\n");
    Received received;
    test::LogCapture log;
    AdapterReaderOptions options;
    options.output_end_timeout = 200ms;
    auto reader = reader_for(received, options);
    int status = -1;
    test::within_watchdog("execute()", [&] { status = reader->execute().status; });
    EXPECT_EQ(status, 0);
    EXPECT_THAT(received.titles(), ElementsAre("Before"));
    EXPECT_TRUE(log.contains("WARNING MediaRemoteAdapter: The adapter's output stayed open after it ended"));
    std::smatch child;
    const auto text = log.text();
    // The sleeping child's pid comes from the logged standard-error line, so that child can be
    // killed here.
    if (std::regex_search(text, child, std::regex("child ([0-9]+)"))) {
        ::kill(std::stoi(child[1]), SIGKILL);
    }
}

TEST(AdapterReader, MissingFilesGiveNoReaderAndNoOrigin) {
    test::TempDir empty;
    // With both paths pointing at an empty directory, the framework is checked first; once its
    // file exists, the script is missing instead.
    platform::bundle::set_private_frameworks_path(empty.path());
    platform::bundle::set_resources_path(empty.path());
    Received received;
    {
        test::LogCapture log;
        EXPECT_EQ(create_adapter_reader(received.callback()), nullptr);
        EXPECT_TRUE(log.contains("ERROR MediaRemoteAdapter: The bundled framework does not exist"));
    }
    empty.write("SystemMediaAdapter.framework/SystemMediaAdapter.pm", "1;\n");
    {
        test::LogCapture log;
        EXPECT_EQ(create_adapter_reader(received.callback()), nullptr);
        EXPECT_TRUE(log.contains("ERROR MediaRemoteAdapter: The bundled script does not exist"));
        try {
            // The origin constructor throws when no reader can be created.
            definitions::origins::mediaremote::MediaRemoteAdapterOrigin origin;
            ADD_FAILURE() << "an origin without its adapter";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to create adapter reader instance");
        }
    }
    // The paths are reset before the direct constructor call, which throws invalid_argument for
    // the paths "a" and "b".
    platform::bundle::set_private_frameworks_path({});
    platform::bundle::set_resources_path({});
    EXPECT_THROW(AdapterReader("a", "b", {}), std::invalid_argument);
}

TEST(AdapterReader, BundleNamesComeFromTheInstalledApplications) {
    using definitions::origins::mediaremote::detail::get_bundle_name;
    platform::bundle::register_application("com.example.Named", "Named");
    // A registered name is returned. An unknown or empty identifier gives no value, and so does an
    // application registered with an empty name.
    EXPECT_EQ(get_bundle_name("com.example.Named"), "Named");
    EXPECT_EQ(get_bundle_name("com.example.Unknown"), std::nullopt);
    EXPECT_EQ(get_bundle_name(""), std::nullopt);
    platform::bundle::register_application("com.example.Empty", "");
    EXPECT_EQ(get_bundle_name("com.example.Empty"), std::nullopt);
    // Unregistered, so later tests do not see these applications.
    platform::bundle::unregister_application("com.example.Named");
    platform::bundle::unregister_application("com.example.Empty");
}

} // namespace
