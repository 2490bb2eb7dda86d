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

#include "support/wait.h"

// Helpers for the tests that run the now-playing adapter script as a child process.
namespace adapter_test {

struct AdapterFiles {
    std::filesystem::path script;
    std::filesystem::path framework;
};

// The adapter's script and framework folder in the source tree.
AdapterFiles adapter_files();

// The command line the program runs the adapter with, plus `extra` arguments.
std::vector<std::string> adapter_command(const std::vector<std::string>& options = {"--micros",
                                                                                    "--debounce=100"});

// The first executable called `name` on PATH.
std::optional<std::filesystem::path> find_program(const std::string& name);

// A child process started from an argument vector (no shell), standard input from /dev/null, its
// standard output and error read by threads into lines. Killed and reaped on destruction.
class ChildProcess {
public:
    // `environment` changes the inherited environment: a value sets a variable, none removes it.
    explicit ChildProcess(const std::vector<std::string>& argv,
                          const std::map<std::string, std::optional<std::string>>& environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }

    std::vector<std::string> out_lines() const;
    std::string err_text() const;
    // Waits until standard output has at least `count` complete lines.
    bool wait_for_out_lines(std::size_t count,
                            std::chrono::milliseconds timeout = test::default_timeout) const;
    // The `index`th line of standard output, waiting for it; fails the test when it does not come.
    std::string out_line(std::size_t index) const;

    void signal(int number) const;
    // Closes this side of the child's standard output, as a reader that goes away does.
    void close_stdout();
    // The exit status (128 + the signal for a killed process) once the process has ended and
    // everything it wrote has been read.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = test::default_timeout);
    bool running();
    // The process ids of the child's own children.
    std::vector<pid_t> children() const;

private:
    struct Stream {
        int fd = -1;
        int wake_fd = -1;
        std::string partial;
        std::vector<std::string> lines;
        bool done = false;
        std::thread reader;
    };
    void read_stream(Stream& stream);
    void read_until_end(Stream& stream);

    pid_t m_pid = -1;
    std::optional<int> m_status;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    Stream m_out;
    Stream m_err;
    int m_out_wake_write = -1;
    int m_err_wake_write = -1;
};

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
