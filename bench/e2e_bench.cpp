// The real program as a user runs it (see tests/support/e2e): mpv plays, corvala shares it, arrpc
// receives the activity. Measured: how long a track change takes to reach Discord, how long a start
// takes to the first activity, and what the running program costs while one track plays.
//
// By design the path from a track change to Discord waits twice: the now-playing adapter waits
// until the player's state has been still for 100 ms, and the consumer sends at most two updates
// per 5 s. Track changes are spaced so that the second never holds one back. How long the player
// takes to load the next track and announce it on the bus is the player's: a second adapter on the
// same bus, whose line arrives when the program's does, marks when the program learns of the change.
// "overhead_ms" is the time from that line to the activity at Discord: the program's own share.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "support/e2e/end_to_end_test.h"
#include "support/paths.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto adapter_debounce = 100ms;
// Above the consumer's limit of two updates in 5 s, whatever a change brings.
constexpr auto change_spacing = 5500ms;
constexpr int track_changes = 20;

double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// The events' index at which the activity shows the title, waiting for it.
std::optional<std::size_t> activity_index(test::e2e::Session& session, const std::string& title,
                                          std::size_t from) {
    const auto event = session.wait_for_activity_with({title}, from, 30s);
    if (!event) {
        return std::nullopt;
    }
    const auto events = session.discord->events();
    for (std::size_t i = from; i < events.size(); ++i) {
        if (events[i] == *event) {
            return i;
        }
    }
    return std::nullopt;
}

// The CPU time the process has used, its ended threads included (from /proc/<pid>/stat, in clock
// ticks: summing the live threads' scheduler accounts would lose a thread that ends in between), and
// its resident memory in KiB.
struct ProcessUsage {
    double cpu_ns = 0;
    long resident_kib = 0;
};

ProcessUsage usage(pid_t pid) {
    ProcessUsage result;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses: the fields are counted after its last ')'.
    const auto name_end = text.rfind(')');
    if (name_end != std::string::npos) {
        std::istringstream fields(text.substr(name_end + 2));
        std::string field;
        double ticks = 0;
        // State is field 3 of the line; user and system time are fields 14 and 15.
        for (int index = 3; index <= 15 && fields >> field; ++index) {
            if (index >= 14) {
                ticks += std::stod(field);
            }
        }
        result.cpu_ns = ticks * 1e9 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) {
            result.resident_kib = std::stol(line.substr(6));
        }
    }
    return result;
}

// The processes the program started (the now-playing adapter).
std::vector<pid_t> children(pid_t parent) {
    return test::ChildProcess::children_of(parent);
}

// The now-playing adapter as the program runs it, on the session's bus.
std::unique_ptr<test::ChildProcess> watching_adapter(const test::e2e::Session& session) {
    const auto folder = test::source_dir() / "src/platform/system_media_adapter";
    return std::make_unique<test::ChildProcess>(
        std::vector<std::string>{"/usr/bin/perl", (folder / "SystemMediaAdapter.pl").string(),
                                 (folder / "SystemMediaAdapter.framework").string(), "stream", "--micros",
                                 "--debounce=" + std::to_string(adapter_debounce.count())},
        std::map<std::string, std::optional<std::string>>{
            {"DBUS_SESSION_BUS_ADDRESS", session.bus->address()}, {"CORVALA_ADAPTER_FEED", std::nullopt}});
}

// When the adapter's first line from the `from`th on that names the title arrived.
std::optional<Clock::time_point> adapter_line_time(const test::ChildProcess& adapter,
                                                   const std::string& title, std::size_t from) {
    std::optional<Clock::time_point> found;
    test::wait_until([&] {
        const auto lines = adapter.out_lines();
        for (std::size_t i = from; i < lines.size(); ++i) {
            if (lines[i].find("\"" + title + "\"") != std::string::npos) {
                found = adapter.out_line_times().at(i);
                return true;
            }
        }
        return false;
    });
    return found;
}

void TrackChangeToActivity(benchmark::State& state) {
    test::e2e::Session session;
    session.start();
    auto& mpv = session.start_player(track_changes + 1, 600);
    const auto adapter = watching_adapter(session);
    auto& program = session.start_corvala();
    if (!activity_index(session, "Track 1", 0)) {
        state.SkipWithError("no first activity");
        return;
    }
    int track = 1;
    std::vector<double> overheads;
    for (auto _ : state) {
        std::this_thread::sleep_for(change_spacing);
        ++track;
        const auto title = "Track " + std::to_string(track);
        const auto from = session.discord->events().size();
        const auto lines = adapter->out_lines().size();
        const auto sent = Clock::now();
        mpv.command({"playlist-next"});
        const auto index = activity_index(session, title, from);
        const auto learned = adapter_line_time(*adapter, title, lines);
        if (!index || !learned) {
            state.SkipWithError(("no activity for " + title).c_str());
            break;
        }
        const auto arrived = session.discord->event_time(*index);
        state.SetIterationTime(std::chrono::duration<double>(arrived - sent).count());
        overheads.push_back(milliseconds(arrived - *learned));
    }
    std::sort(overheads.begin(), overheads.end());
    if (!overheads.empty()) {
        double sum = 0;
        for (const double overhead : overheads) {
            sum += overhead;
        }
        state.counters["overhead_ms"] = sum / static_cast<double>(overheads.size());
        state.counters["overhead_median_ms"] = overheads[overheads.size() / 2];
        state.counters["overhead_max_ms"] = overheads.back();
    }
    program.signal(SIGTERM);
    program.wait_exit();
    session.stop();
}
BENCHMARK(TrackChangeToActivity)->Iterations(track_changes)->UseManualTime()->Unit(benchmark::kMillisecond);

void StartupToFirstActivity(benchmark::State& state) {
    test::e2e::Session session;
    session.start();
    session.start_player(1, 600);
    for (auto _ : state) {
        const auto from = session.discord->events().size();
        const auto started = Clock::now();
        auto& program = session.start_corvala();
        const auto index = activity_index(session, "Track 1", from);
        if (!index) {
            state.SkipWithError("no first activity");
            break;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(session.discord->event_time(*index) - started).count());
        program.signal(SIGTERM);
        program.wait_exit();
        std::filesystem::remove_all(session.dir / "home");
    }
    session.stop();
}
BENCHMARK(StartupToFirstActivity)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// CPU share of one core and resident memory of the program, and of the program with its adapter,
// while one track plays and its activity is shown; sampled over `period` after things settle.
void IdleWithOneTrackPlaying(benchmark::State& state) {
    const auto period = std::chrono::seconds(state.range(0));
    test::e2e::Session session;
    session.start();
    session.start_player(1, 600);
    auto& program = session.start_corvala();
    if (!activity_index(session, "Track 1", 0)) {
        state.SkipWithError("no activity");
        return;
    }
    std::this_thread::sleep_for(3s);
    for (auto _ : state) {
        const auto adapters = children(program.pid());
        const auto before = usage(program.pid());
        double adapter_before = 0;
        for (const auto pid : adapters) {
            adapter_before += usage(pid).cpu_ns;
        }
        std::this_thread::sleep_for(period);
        const auto after = usage(program.pid());
        double adapter_after = 0;
        long adapter_resident = 0;
        for (const auto pid : adapters) {
            const auto child = usage(pid);
            adapter_after += child.cpu_ns;
            adapter_resident += child.resident_kib;
        }
        const double ns = std::chrono::duration<double, std::nano>(period).count();
        state.SetIterationTime(ns / 1e9);
        state.counters["cpu_percent"] = 100.0 * (after.cpu_ns - before.cpu_ns) / ns;
        state.counters["cpu_percent_with_adapter"] =
            100.0 * (after.cpu_ns - before.cpu_ns + adapter_after - adapter_before) / ns;
        state.counters["resident_mib"] = static_cast<double>(after.resident_kib) / 1024.0;
        state.counters["resident_mib_with_adapter"] =
            static_cast<double>(after.resident_kib + adapter_resident) / 1024.0;
    }
    program.signal(SIGTERM);
    program.wait_exit();
    session.stop();
}
BENCHMARK(IdleWithOneTrackPlaying)->Arg(60)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
