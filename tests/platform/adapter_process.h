#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/types.h>

#include "support/child_process.h"
#include "support/wait.h"

// Helpers for the tests that run the now-playing adapter script as a child process.
namespace adapter_test {

using test::ChildProcess;
using test::find_program;

struct AdapterFiles {
    std::filesystem::path script;
    std::filesystem::path framework;
};

// The adapter's script and framework folder in the source tree.
AdapterFiles adapter_files();

// The command line the program runs the adapter with, plus `extra` arguments.
std::vector<std::string> adapter_command(const std::vector<std::string>& options = {"--micros",
                                                                                    "--debounce=100"});

// The adapter's output lines folded the way its reader does: a full payload replaces the state, a
// diff adds to it.
class AdapterState {
public:
    // Applies every line of `process` not yet seen, one at a time, until `stop` (when given) holds
    // for the state; returns whether it did.
    bool update(const ChildProcess& process, const std::function<bool(const nlohmann::json&)>& stop = {});
    // Waits until `predicate` holds for the folded state after some line.
    bool wait_for(const ChildProcess& process, const std::function<bool(const nlohmann::json&)>& predicate,
                  std::chrono::milliseconds timeout = test::default_timeout);
    const nlohmann::json& payload() const { return m_payload; }
    const std::vector<nlohmann::json>& lines() const { return m_lines; }

private:
    nlohmann::json m_payload = nlohmann::json::object();
    std::vector<nlohmann::json> m_lines;
};

// Microseconds since the Unix epoch.
std::int64_t epoch_micros();

} // namespace adapter_test
