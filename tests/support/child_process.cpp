/*
 * Launches a program with posix_spawnp, with stdin from /dev/null and stdout and stderr on pipes,
 * and collects each stream as lines on its own reader thread. A reader polls its output pipe
 * together with a wake pipe; one byte written to the wake pipe makes it return, which the
 * destructor and close_stdout use before joining it. Lines, their arrival times, an unfinished
 * last line and a done flag per stream share one mutex and condition variable, which the wait
 * functions block on. running() reaps the child without blocking and caches its status.
 */
#include "support/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

// The parent's environment, copied as the base of the child's.
extern char** environ;

namespace test {

namespace {

void make_pipe(int fds[2]) {
    // O_CLOEXEC keeps these ends out of the spawned program; the dup2 onto stdout and stderr gives
    // it copies without that flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
}

void close_fd(int& fd) {
    // Skips fds already closed and marks this one -1, so a second call does nothing.
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace

// Takes the first executable regular file along PATH, or along a default list when PATH is unset;
// an empty entry, as in "a::b", means the current directory.
std::optional<std::filesystem::path> find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const auto candidate = std::filesystem::path(folder.empty() ? "." : folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::optional<std::string>>& environment) {
    // Starts from the parent's variables; an override with a value sets it and one with nullopt
    // removes it.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos) {
            variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& [name, value] : environment) {
        if (value) {
            variables[name] = *value;
        } else {
            variables.erase(name);
        }
    }
    // Both pointer arrays end in nullptr and point into the string vectors, which must live until
    // the spawn returns.
    std::vector<std::string> env_texts;
    for (const auto& [name, value] : variables) {
        env_texts.push_back(name + "=" + value);
    }
    std::vector<char*> env_pointers;
    for (auto& text : env_texts) {
        env_pointers.push_back(text.data());
    }
    env_pointers.push_back(nullptr);
    std::vector<std::string> arg_texts(argv);
    std::vector<char*> arg_pointers;
    for (auto& text : arg_texts) {
        arg_pointers.push_back(text.data());
    }
    arg_pointers.push_back(nullptr);

    int out[2];
    int err[2];
    int out_wake[2];
    int err_wake[2];
    make_pipe(out);
    make_pipe(err);
    make_pipe(out_wake);
    make_pipe(err_wake);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // posix_spawnp reports failure through its return value, not errno.
    const int result =
        ::posix_spawnp(&m_pid, arg_pointers[0], &actions, nullptr, arg_pointers.data(), env_pointers.data());
    // The parent's write ends are closed next, so a reader sees end of file once every process
    // holding the other copies has closed them.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (result != 0) {
        // The write ends of out and err were already closed above, so only the remaining six are
        // closed here.
        for (int fd : {out[0], err[0], out_wake[0], out_wake[1], err_wake[0], err_wake[1]}) {
            ::close(fd);
        }
        throw std::system_error(result, std::generic_category(), "posix_spawnp " + argv.front());
    }

    m_out.fd = out[0];
    m_out.wake_fd = out_wake[0];
    m_err.fd = err[0];
    m_err.wake_fd = err_wake[0];
    m_out_wake_write = out_wake[1];
    m_err_wake_write = err_wake[1];
    // The threads capture this; the destructor and close_stdout join them.
    m_out.reader = std::thread([this] { read_stream(m_out); });
    m_err.reader = std::thread([this] { read_stream(m_err); });
}

ChildProcess::~ChildProcess() {
    // A child still running is killed with SIGKILL and reaped before the readers are stopped.
    if (running()) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    for (auto [stream, wake] : {std::pair{&m_out, &m_out_wake_write}, std::pair{&m_err, &m_err_wake_write}}) {
        if (stream->reader.joinable()) {
            // The wake byte ends the reader even if a descendant still holds the output pipe open.
            [[maybe_unused]] const auto written = ::write(*wake, "x", 1);
            stream->reader.join();
        }
        close_fd(stream->fd);
        close_fd(stream->wake_fd);
        close_fd(*wake);
    }
}

void ChildProcess::read_stream(Stream& stream) {
    read_until_end(stream);
    {
        std::lock_guard lock(m_mutex);
        // done is set under the lock before notifying, so wait_exit cannot miss it.
        stream.done = true;
    }
    m_changed.notify_all();
}

void ChildProcess::read_until_end(Stream& stream) {
    char buffer[65536];
    for (;;) {
        pollfd fds[2] = {{stream.fd, POLLIN, 0}, {stream.wake_fd, POLLIN, 0}};
        // poll is retried on EINTR; any other poll error ends the reader.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // The wake pipe is checked first, so a wake ends reading even with output left unread.
        if (fds[1].revents != 0) {
            return;
        }
        const auto count = ::read(stream.fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            // Complete lines are split off at each '\n' and timestamped on arrival; the rest stays
            // in partial, e.g. "a\nb" yields line "a" and leaves "b".
            stream.partial.append(buffer, static_cast<std::size_t>(count));
            std::size_t end;
            while ((end = stream.partial.find('\n')) != std::string::npos) {
                stream.lines.push_back(stream.partial.substr(0, end));
                stream.times.push_back(std::chrono::steady_clock::now());
                stream.partial.erase(0, end + 1);
            }
        }
        m_changed.notify_all();
    }
}

std::vector<std::chrono::steady_clock::time_point> ChildProcess::out_line_times() const {
    std::lock_guard lock(m_mutex);
    return m_out.times;
}

std::vector<std::string> ChildProcess::out_lines() const {
    std::lock_guard lock(m_mutex);
    return m_out.lines;
}

std::string ChildProcess::err_text() const {
    std::lock_guard lock(m_mutex);
    std::string text;
    // Joins the collected stderr lines with newlines and appends the unfinished last line.
    for (const auto& line : m_err.lines) {
        text += line + "\n";
    }
    return text + m_err.partial;
}

bool ChildProcess::wait_for_out_lines(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    // True only if count lines arrived before the timeout.
    return m_changed.wait_for(lock, timeout, [&] { return m_out.lines.size() >= count; });
}

std::string ChildProcess::out_line(std::size_t index) const {
    // On timeout records a test failure showing stderr and returns "{}" in place of the line.
    if (!wait_for_out_lines(index + 1)) {
        ADD_FAILURE() << "no output line " << index << "; standard error:\n" << err_text();
        return "{}";
    }
    std::lock_guard lock(m_mutex);
    return m_out.lines[index];
}

void ChildProcess::signal(int number) const {
    ::kill(m_pid, number);
}

// Stops the stdout reader through its wake pipe, then closes the read end, so later writes by the
// child to stdout find no reader.
void ChildProcess::close_stdout() {
    if (m_out.reader.joinable()) {
        [[maybe_unused]] const auto written = ::write(m_out_wake_write, "x", 1);
        m_out.reader.join();
    }
    close_fd(m_out.fd);
}

bool ChildProcess::running() {
    // Once a status is cached, waitpid is not called again.
    if (m_status) {
        return false;
    }
    int status = 0;
    const pid_t result = ::waitpid(m_pid, &status, WNOHANG);
    if (result == 0) {
        return true;
    }
    if (result == m_pid) {
        // The exit code, or 128 plus the signal for a killed child, e.g. SIGKILL (9) gives 137; -1
        // when waitpid fails.
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
        m_status = -1;
    }
    return false;
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls running() until the child exits, then waits until the same deadline for both readers
    // to finish; the status is returned even if they have not.
    if (!wait_until([this] { return !running(); }, timeout)) {
        return std::nullopt;
    }
    std::unique_lock lock(m_mutex);
    m_changed.wait_until(lock, deadline, [this] { return m_out.done && m_err.done; });
    return m_status;
}

std::vector<pid_t> ChildProcess::children_of(pid_t parent_pid) {
    std::vector<pid_t> result;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        // Only numeric names under /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat_file(entry.path() / "stat");
        std::string stat;
        std::getline(stat_file, stat);
        // Fields are read after the last ')', since the command name in parentheses may hold
        // spaces or parentheses; the state comes first, then the parent pid.
        const auto close_paren = stat.rfind(')');
        if (close_paren == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(close_paren + 1));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == parent_pid) {
            result.push_back(std::stoi(name));
        }
    }
    return result;
}

} // namespace test
