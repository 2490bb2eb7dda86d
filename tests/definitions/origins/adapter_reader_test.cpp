// Running the adapter: small scripts in a temporary bundle stand in for it.

#include <csignal>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include <gmock/gmock.h>

#include "definitions/origins/mediaremote/adapter_reader.h"
#include "definitions/origins/mediaremote/media_remote_adapter_origin.h"
#include "media_reports.h"
#include "support/log_capture.h"
#include "temporary_adapter.h"

namespace {

using namespace std::chrono_literals;
using definitions::origins::mediaremote::detail::AdapterData;
using definitions::origins::mediaremote::detail::AdapterReader;
using definitions::origins::mediaremote::detail::AdapterReaderOptions;
using definitions::origins::mediaremote::detail::create_adapter_reader;
using test::origins::full_line;
using test::origins::TemporaryAdapter;
using testing::ElementsAre;

// What the reader's callback received.
class Received {
public:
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

std::unique_ptr<AdapterReader> reader_for(Received& received, AdapterReaderOptions options = {}) {
    auto reader = create_adapter_reader(received.callback(), std::move(options));
    EXPECT_NE(reader, nullptr);
    return reader;
}

TEST(AdapterReader, RunsTheScriptWithItsCommandLineAndReportsItsLinesAndStatus) {
    const TemporaryAdapter adapter(R"($| = 1;
print STDERR join(' ', $0, @ARGV), "\n";
print <<'END';
)" + full_line("com.example.one", "One") +
                                   R"(
{"type":"data","diff":true,"payload":{"title":"Two"}}
not json
END
print STDERR "something went wrong\n";
exit 3;
)");
    Received received;
    test::LogCapture log;
    auto reader = reader_for(received);
    int status = -1;
    test::within_watchdog("execute()", [&] { status = reader->execute(); });
    EXPECT_EQ(status, 3);
    EXPECT_THAT(received.titles(), ElementsAre("One", "Two"));
    EXPECT_TRUE(log.contains("ERROR MediaRemoteAdapter: " + adapter.script().string() + " " +
                             adapter.framework().string() + " stream --micros --debounce=100"))
        << log.text();
    EXPECT_TRUE(log.contains("ERROR MediaRemoteAdapter: something went wrong"));
    EXPECT_TRUE(log.contains("ERROR MediaRemoteAdapter: Failed to parse adapter output: "));
}

TEST(AdapterReader, ADiffAppliesToTheLastDataOfTheReadersEarlierRun) {
    const TemporaryAdapter adapter(
        "open(my $f, '<', $ENV{ADAPTER_LINES}) or die; print while <$f>; exit 0;\n");
    const auto lines = adapter.dir() / "lines";
    AdapterReaderOptions options;
    options.environment = {{"ADAPTER_LINES", lines.string()}};
    Received received;
    auto reader = reader_for(received, options);
    adapter.dir().write("lines", full_line("com.example.one", "One") + "\n");
    EXPECT_EQ(reader->execute(), 0);
    adapter.dir().write("lines", R"({"type":"data","diff":true,"payload":{"title":"Two"}})"
                                 "\n");
    EXPECT_EQ(reader->execute(), 0);
    EXPECT_THAT(received.titles(), ElementsAre("One", "Two"));
}

TEST(AdapterReader, CancelEndsTheRunWithTheTerminationSignalAndARunIsNotShared) {
    const TemporaryAdapter adapter(test::origins::printing_then_waiting(full_line("com.example.one", "One")));
    Received received;
    auto reader = reader_for(received);
    reader->cancel(); // without a run: nothing to stop, and the next run is not affected

    std::promise<int> status;
    std::thread run([&] { status.set_value(reader->execute()); });
    ASSERT_TRUE(received.wait_for(1));
    try {
        reader->execute();
        ADD_FAILURE() << "a second run started";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The reader is dirty");
    }
    reader->cancel();
    auto result = status.get_future();
    test::within_watchdog("execute() after cancel()", [&] { result.wait(); });
    run.join();
    EXPECT_EQ(result.get(), 0) << "the script exits normally on the termination signal";

    // A ticket taken before a cancel() ends its run before it starts.
    const auto ticket = reader->cancel_ticket();
    reader->cancel();
    EXPECT_EQ(reader->execute(ticket), SIGTERM);
    EXPECT_THAT(received.titles(), ElementsAre("One"));
}

TEST(AdapterReader, AnAdapterEndedByTheSignalReportsItsNumber) {
    const TemporaryAdapter adapter("$| = 1; print '" + full_line("com.example.one", "One") +
                                   "', \"\\n\"; sleep 1 while 1;\n");
    Received received;
    auto reader = reader_for(received);
    std::promise<int> status;
    auto result = status.get_future();
    std::thread run([&] { status.set_value(reader->execute()); });
    ASSERT_TRUE(received.wait_for(1));
    reader->cancel();
    test::within_watchdog("execute() after cancel()", [&] { result.wait(); });
    run.join();
    EXPECT_EQ(result.get(), SIGTERM);
}

TEST(AdapterReader, AMissingInterpreterIsAFailedRunNotACrash) {
    const TemporaryAdapter adapter("exit 0;\n");
    Received received;
    test::LogCapture log;
    AdapterReaderOptions options;
    options.interpreter = "/nonexistent/perl";
    auto reader = reader_for(received, options);
    EXPECT_EQ(reader->execute(), 127);
    EXPECT_TRUE(
        log.contains("ERROR MediaRemoteAdapter: The adapter could not be started with /nonexistent/perl"));
}

TEST(AdapterReader, OutputThatAChildKeepsOpenIsNotWaitedForLong) {
    const TemporaryAdapter adapter("$| = 1;\nmy $pid = fork();\nif ($pid == 0) { sleep 30; exit 0; }\n"
                                   "print STDERR \"child $pid\\n\";\nprint '" +
                                   full_line("com.example.one", "Before") + "', \"\\n\";\nexit 0;\n");
    Received received;
    test::LogCapture log;
    AdapterReaderOptions options;
    options.output_end_timeout = 200ms;
    auto reader = reader_for(received, options);
    int status = -1;
    test::within_watchdog("execute()", [&] { status = reader->execute(); });
    EXPECT_EQ(status, 0);
    EXPECT_THAT(received.titles(), ElementsAre("Before"));
    EXPECT_TRUE(log.contains("WARNING MediaRemoteAdapter: The adapter's output stayed open after it ended"));
    std::smatch child;
    const auto text = log.text();
    if (std::regex_search(text, child, std::regex("child ([0-9]+)"))) {
        ::kill(std::stoi(child[1]), SIGKILL);
    }
}

TEST(AdapterReader, MissingFilesGiveNoReaderAndNoOrigin) {
    test::TempDir empty;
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
            definitions::origins::mediaremote::MediaRemoteAdapterOrigin origin;
            ADD_FAILURE() << "an origin without its adapter";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Failed to create adapter reader instance");
        }
    }
    platform::bundle::set_private_frameworks_path({});
    platform::bundle::set_resources_path({});
    EXPECT_THROW(AdapterReader("a", "b", {}), std::invalid_argument);
}

TEST(AdapterReader, BundleNamesComeFromTheInstalledApplications) {
    using definitions::origins::mediaremote::detail::get_bundle_name;
    platform::bundle::register_application("com.example.Named", "Named");
    EXPECT_EQ(get_bundle_name("com.example.Named"), "Named");
    EXPECT_EQ(get_bundle_name("com.example.Unknown"), std::nullopt);
    EXPECT_EQ(get_bundle_name(""), std::nullopt);
    platform::bundle::register_application("com.example.Empty", "");
    EXPECT_EQ(get_bundle_name("com.example.Empty"), std::nullopt);
    platform::bundle::unregister_application("com.example.Named");
    platform::bundle::unregister_application("com.example.Empty");
}

} // namespace
