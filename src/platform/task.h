#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pipe.h"

namespace platform {

namespace detail {
struct TaskState;
}

// A child process started from a program path and an argument vector; no shell is involved, so the
// arguments reach the program exactly as given. Standard output and error go to pipes when set (their
// data arrives on each pipe's own queue, see Pipe), else to this process's. Standard input is this
// process's.
//
// A program that cannot be started (missing, not executable) does not make `launch` fail: the task
// ends at once with a non-zero status (127 when the program does not exist, 126 when it cannot be
// run), without a process id, and its pipes report their end.
//
// Set up the task on one thread; after `launch`, every operation may be called from any thread.
class Task {
public:
    enum class TerminationReason {
        Exit,
        UncaughtSignal,
    };

    Task();
    // Does not wait for the process: one that still runs goes on running, and is still collected.
    ~Task();
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    void set_launch_path(std::filesystem::path path);
    void set_arguments(std::vector<std::string> arguments);
    // Replaces the environment; without a call the child inherits this process's.
    void set_environment(std::map<std::string, std::string> environment);
    void set_standard_output(std::shared_ptr<Pipe> pipe);
    void set_standard_error(std::shared_ptr<Pipe> pipe);
    // The process is killed (SIGKILL) when the thread that launches it ends, and so at the latest when
    // this program ends, however it ends: for a process that its launching thread waits for, which
    // must not outlive the program. Only on Linux; elsewhere it does nothing.
    void set_ends_with_launching_thread(bool ends);
    // Called exactly once for every launch that does not throw std::logic_error, when the process has
    // ended and its status is known: on the task's own thread that collects the process, or, when
    // there is no process to collect (the program could not be started), in `launch` on the launching
    // thread before it returns or throws. Never with the task's lock held, so it may call the task; it
    // may also hold the task's last reference. Must not throw. Set before `launch`.
    void set_termination_handler(std::function<void()> handler);

    // Starts the process. Throws std::logic_error when called twice or without a launch path, and
    // std::system_error when the system refuses to make a process at all.
    void launch();

    // 0 before the launch and when the program could not be started.
    std::int32_t process_identifier() const;
    bool is_running() const;

    void wait_until_exit() const;
    // False when the process still runs after `timeout`.
    bool wait_until_exit(std::chrono::nanoseconds timeout) const;

    // The exit code, or the number of the signal that ended the process. Throws std::logic_error while
    // the process has not ended (or was never launched).
    int termination_status() const;
    TerminationReason termination_reason() const;

    // Sends the termination signal (SIGTERM) to the running process; does nothing once it has ended.
    void terminate();
    // Sends SIGKILL, which the process cannot ignore, in the same way: never once it has been collected,
    // so never to a process that has taken over its id.
    void kill();

private:
    void send(int signal);

    std::filesystem::path m_launch_path;
    std::vector<std::string> m_arguments;
    std::optional<std::map<std::string, std::string>> m_environment;
    std::shared_ptr<Pipe> m_standard_output;
    std::shared_ptr<Pipe> m_standard_error;
    bool m_ends_with_launching_thread = false;
    std::function<void()> m_termination_handler;
    std::shared_ptr<detail::TaskState> m_state;
};

} // namespace platform
