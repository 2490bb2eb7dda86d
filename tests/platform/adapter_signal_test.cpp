// The adapter script ends with status 0 on SIGTERM, SIGINT and SIGHUP however early in its start the
// signal comes. Adapters are started one after another against a private session bus without
// players, and each is signalled at its own moment of its start, so that together they sweep it.

#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "adapter_process.h"
#include "support/wait.h"

namespace {

using adapter_test::ChildProcess;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Whether the process has a handler of its own for `signal` now ("SigCgt" in /proc).
bool catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            return ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1U) != 0;
        }
    }
    return false;
}

struct Stop {
    int signal = 0;
    Clock::duration delay{};
    std::unique_ptr<ChildProcess> adapter;
    Clock::time_point sent;
    // Whether the adapter had its handler in place just before the signal went out.
    bool caught = false;

    std::string describe() const {
        return std::string("SIG") + ::sigabbrev_np(signal) + " " +
               std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(delay).count() / 1000.0) +
               " ms after the start";
    }
};

TEST(AdapterSignals, EveryStopSignalEndsTheAdapterWithStatusZeroAtAnyMomentOfItsStart) {
    const auto daemon = adapter_test::find_program("dbus-daemon");
    if (!daemon) {
        GTEST_SKIP() << "dbus-daemon (Debian package dbus) is not installed";
    }
    ChildProcess bus({daemon->string(), "--session", "--nofork", "--nopidfile", "--print-address"});
    const auto address = bus.out_line(0);
    ASSERT_NE(address, "{}") << bus.err_text();
    const std::map<std::string, std::optional<std::string>> environment{
        {"DBUS_SESSION_BUS_ADDRESS", address}, {"CORVALA_ADAPTER_FEED", std::nullopt}};

    // 0 to 400 ms in steps of 5/3 ms, the signals in turn: each one sweeps the start in steps of 5 ms,
    // the three together more finely, so that even a window of a few milliseconds in which a signal
    // would go unseen (while the modules load, say) is hit several times.
    constexpr std::size_t count = 241;
    const std::array signals{SIGTERM, SIGINT, SIGHUP};
    // A new adapter this often keeps a few of them starting at once, not dozens, which would stretch
    // every start beyond the sweep.
    constexpr auto start_gap = 30ms;
    std::vector<Stop> stops(count);
    for (std::size_t i = 0; i < count; ++i) {
        stops[i].signal = signals[i % signals.size()];
        stops[i].delay = std::chrono::microseconds(i * 5000 / 3);
    }

    // Starts and signals in the order of their moments. The sleeps time the signals; nothing waits
    // for a condition here.
    std::multimap<Clock::time_point, std::size_t> due;
    const auto first_start = Clock::now();
    for (std::size_t next = 0; next < count || !due.empty();) {
        const auto next_start = first_start + next * start_gap;
        if (next < count && (due.empty() || next_start <= due.begin()->first)) {
            std::this_thread::sleep_until(next_start);
            auto& stop = stops[next];
            stop.adapter = std::make_unique<ChildProcess>(adapter_test::adapter_command(), environment);
            // posix_spawn returns once the program runs: the start of the interpreter.
            due.emplace(Clock::now() + stop.delay, next);
            ++next;
            continue;
        }
        const auto [at, index] = *due.begin();
        due.erase(due.begin());
        std::this_thread::sleep_until(at);
        auto& stop = stops[index];
        stop.caught = catches(stop.adapter->pid(), stop.signal);
        stop.adapter->signal(stop.signal);
        stop.sent = Clock::now();
    }

    std::vector<std::string> problems;
    int before_first_line = 0;
    for (const auto& stop : stops) {
        // Generous, so that only an adapter that keeps running fails, never a slow one.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(stop.sent + 3s - Clock::now());
        const auto status = stop.adapter->wait_exit(std::max(left, 0ms));
        if (!status) {
            problems.push_back(stop.describe() + ": still running 3 s later");
        } else if (*status == 128 + stop.signal && !stop.caught) {
            // The interpreter's own start, before the script's first line installs the handlers: the
            // signal's default action ends the process, which no script can prevent.
            ++before_first_line;
        } else if (*status != 0) {
            problems.push_back(stop.describe() + ": status " + std::to_string(*status) + " " +
                               stop.adapter->err_text());
        }
    }
    EXPECT_THAT(problems, testing::IsEmpty());
    RecordProperty("ended_before_the_first_line", before_first_line);
}

} // namespace
