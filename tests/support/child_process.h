#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "support/wait.h"

namespace test {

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
    // When each line of standard output was read here.
    std::vector<std::chrono::steady_clock::time_point> out_line_times() const;
    std::string err_text() const;
    // Waits until standard output has at least `count` complete lines.
    bool wait_for_out_lines(std::size_t count, std::chrono::milliseconds timeout = default_timeout) const;
    // The `index`th line of standard output, waiting for it; fails the test when it does not come.
    std::string out_line(std::size_t index) const;

    void signal(int number) const;
    // Closes this side of the child's standard output, as a reader that goes away does.
    void close_stdout();
    // The exit status (128 + the signal for a killed process) once the process has ended and
    // everything it wrote has been read.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = default_timeout);
    bool running();
    // The process ids of the child's own children.
    std::vector<pid_t> children() const { return children_of(m_pid); }
    // The same of any process.
    static std::vector<pid_t> children_of(pid_t parent);

private:
    struct Stream {
        int fd = -1;
        int wake_fd = -1;
        std::string partial;
        std::vector<std::string> lines;
        std::vector<std::chrono::steady_clock::time_point> times;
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

} // namespace test
