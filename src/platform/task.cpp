#include "platform/task.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/close_range.h>
#include <sys/prctl.h>
#endif

#include "platform/detail/deadline.h"

extern char** environ;

namespace platform {

namespace detail {

struct TaskState {
    mutable std::mutex mutex;
    mutable std::condition_variable exited_changed;
    bool launched = false;
    bool exited = false;
    pid_t pid = 0;
    int status = 0;
    Task::TerminationReason reason = Task::TerminationReason::Exit;
    std::thread reaper;
    // Taken out by whoever ends the task, and called once without the lock.
    std::function<void()> termination_handler;
    // Set by the reaper when it has nothing more to do than to return.
    bool reaped = false;

    void finish(Task::TerminationReason how, int code) {
        reason = how;
        status = code;
        exited = true;
        exited_changed.notify_all();
    }

    // The status that waitpid gave, or, when the process was collected elsewhere, none.
    void finish_collected(bool collected, int raw) {
        if (!collected) {
            // Someone ignores SIGCHLD or waits for every child: the status is lost.
            finish(Task::TerminationReason::Exit, -1);
        } else if (WIFSIGNALED(raw)) {
            finish(Task::TerminationReason::UncaughtSignal, WTERMSIG(raw));
        } else {
            finish(Task::TerminationReason::Exit, WEXITSTATUS(raw));
        }
    }
};

} // namespace detail

namespace {

// Waits for the child to end without collecting it, so that the process id cannot be reused while
// `terminate` may still signal it; then collects it under the lock that `terminate` takes.
void reap(const std::shared_ptr<detail::TaskState>& state, pid_t pid) {
    siginfo_t info{};
    int result;
    do {
        result = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    } while (result != 0 && errno == EINTR);

    std::function<void()> handler;
    {
        std::lock_guard lock(state->mutex);
        int raw = 0;
        pid_t collected;
        do {
            collected = ::waitpid(pid, &raw, 0);
        } while (collected < 0 && errno == EINTR);
        state->finish_collected(collected == pid, raw);
        handler = std::move(state->termination_handler);
    }
    if (handler) {
        handler();
        // Its captures may hold the last reference to the task, whose destructor must find the reaper
        // still at work (and so not wait for itself).
        handler = nullptr;
    }
    std::lock_guard lock(state->mutex);
    state->reaped = true;
}

// What the child does between fork and exec: only calls that are safe in a child of a process with
// threads. Returns only when exec failed, with its error.
struct ChildSetup {
    int standard_output = -1;
    int standard_error = -1;
    // Written the error of a failed exec; closed by a successful one.
    int exec_error = -1;
    bool ends_with_parent = false;
    pid_t parent = 0;
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;

    [[noreturn]] void run() const {
#if defined(__linux__)
        if (ends_with_parent) {
            // Sent when the launching thread ends, so at the latest when the program does, however it
            // ends. The parent may have gone before this line: then the child goes too.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) {
                ::_exit(127);
            }
        }
#endif
        if (standard_output >= 0) {
            ::dup2(standard_output, STDOUT_FILENO);
        }
        if (standard_error >= 0) {
            ::dup2(standard_error, STDERR_FILENO);
        }
        // Nothing of this process leaks into the program beyond the three standard descriptors.
#if defined(__linux__)
        ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
        // The program starts with every signal at its default and none blocked.
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal) {
            if (signal != SIGKILL && signal != SIGSTOP) {
                ::sigaction(signal, &default_action, nullptr);
            }
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);

        ::execve(program, argv, envp);
        const int error = errno;
        [[maybe_unused]] const auto written = ::write(exec_error, &error, sizeof error);
        ::_exit(127);
    }
};

// Starts the program as ChildSetup says; returns its process id, or throws std::system_error with the
// error of a failed start.
pid_t spawn(ChildSetup setup) {
    int exec_error[2];
    if (::pipe2(exec_error, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "Cannot start a process");
    }
    setup.exec_error = exec_error[1];
    setup.parent = ::getpid();

    // No handler of this process may run in the child before it has reset them.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) {
        setup.run();
    }
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(exec_error[1]);
    if (pid < 0) {
        ::close(exec_error[0]);
        throw std::system_error(fork_error, std::generic_category(), "Cannot start a process");
    }

    int error = 0;
    ssize_t received;
    do {
        received = ::read(exec_error[0], &error, sizeof error);
    } while (received < 0 && errno == EINTR);
    ::close(exec_error[0]);
    if (received <= 0) {
        return pid;
    }
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    throw std::system_error(error, std::generic_category(), "Cannot start a process");
}

} // namespace

Task::Task() : m_state(std::make_shared<detail::TaskState>()) {}

Task::~Task() {
    std::thread reaper;
    bool reaped = false;
    {
        std::lock_guard lock(m_state->mutex);
        reaper = std::move(m_state->reaper);
        reaped = m_state->reaped;
    }
    if (!reaper.joinable()) {
        return;
    }
    if (reaped) {
        reaper.join(); // it has done its work and is returning
    } else {
        // It holds the state, collects the process when that ends and calls the termination handler,
        // which may be what destroys this task.
        reaper.detach();
    }
}

void Task::set_launch_path(std::filesystem::path path) {
    m_launch_path = std::move(path);
}

void Task::set_arguments(std::vector<std::string> arguments) {
    m_arguments = std::move(arguments);
}

void Task::set_environment(std::map<std::string, std::string> environment) {
    m_environment = std::move(environment);
}

void Task::set_standard_output(std::shared_ptr<Pipe> pipe) {
    m_standard_output = std::move(pipe);
}

void Task::set_standard_error(std::shared_ptr<Pipe> pipe) {
    m_standard_error = std::move(pipe);
}

void Task::set_ends_with_launching_thread(bool ends) {
    m_ends_with_launching_thread = ends;
}

void Task::set_termination_handler(std::function<void()> handler) {
    m_termination_handler = std::move(handler);
}

void Task::launch() {
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->launched) {
            throw std::logic_error("The task has been launched already");
        }
        if (m_launch_path.empty()) {
            throw std::logic_error("The task has no launch path");
        }
        m_state->launched = true;
        m_state->termination_handler = std::move(m_termination_handler);
    }

    const std::string program = m_launch_path.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : m_arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    std::vector<std::string> environment_texts;
    std::vector<char*> envp;
    if (m_environment) {
        for (const auto& [name, value] : *m_environment) {
            environment_texts.push_back(name + "=" + value);
        }
        for (auto& text : environment_texts) {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);
    }

    ChildSetup setup;
    setup.standard_output = m_standard_output ? m_standard_output->writing_descriptor() : -1;
    setup.standard_error = m_standard_error ? m_standard_error->writing_descriptor() : -1;
    setup.ends_with_parent = m_ends_with_launching_thread;
    setup.program = program.c_str();
    setup.argv = argv.data();
    setup.envp = m_environment ? envp.data() : environ;
    pid_t pid = 0;
    int error = 0;
    try {
        pid = spawn(setup);
    } catch (const std::system_error& e) {
        error = e.code().value();
    }

    // The child holds the writing ends now (or nobody does): ours must go, or the ends never come.
    for (const auto& pipe : {m_standard_output, m_standard_error}) {
        if (pipe) {
            pipe->close_writing_end();
        }
    }

    // Without a process to collect, the task ends here, and its handler is called on this thread.
    const auto end_here = [this](auto finish) {
        std::function<void()> handler;
        {
            std::lock_guard lock(m_state->mutex);
            finish(*m_state);
            handler = std::move(m_state->termination_handler);
        }
        if (handler) {
            handler();
        }
    };
    if (error != 0) {
        const bool missing = error == ENOENT || error == ENOTDIR;
        const bool refused =
            error == EACCES || error == ENOEXEC || error == EPERM || error == EISDIR || error == ELOOP;
        end_here([missing](detail::TaskState& state) {
            state.finish(TerminationReason::Exit, missing ? 127 : 126);
        });
        if (!missing && !refused) {
            throw std::system_error(error, std::generic_category(), "Cannot start a process");
        }
        return;
    }
    std::exception_ptr failure;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->pid = pid;
        try {
            m_state->reaper = std::thread([state = m_state, pid] { reap(state, pid); });
            return;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Without a reaper nobody would collect the child: it is killed (the termination signal might be
    // ignored) and collected here instead.
    end_here([pid](detail::TaskState& state) {
        ::kill(pid, SIGKILL);
        int raw = 0;
        pid_t collected;
        do {
            collected = ::waitpid(pid, &raw, 0);
        } while (collected < 0 && errno == EINTR);
        state.finish_collected(collected == pid, raw);
    });
    std::rethrow_exception(failure);
}

std::int32_t Task::process_identifier() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->pid;
}

bool Task::is_running() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->launched && !m_state->exited;
}

void Task::wait_until_exit() const {
    std::unique_lock lock(m_state->mutex);
    m_state->exited_changed.wait(lock, [this] { return !m_state->launched || m_state->exited; });
}

bool Task::wait_until_exit(std::chrono::nanoseconds timeout) const {
    const auto deadline = detail::deadline_after(std::chrono::steady_clock::now(), timeout);
    std::unique_lock lock(m_state->mutex);
    const auto done = [this] { return !m_state->launched || m_state->exited; };
    if (!deadline) {
        m_state->exited_changed.wait(lock, done);
        return true;
    }
    return m_state->exited_changed.wait_until(lock, *deadline, done);
}

int Task::termination_status() const {
    std::lock_guard lock(m_state->mutex);
    if (!m_state->exited) {
        throw std::logic_error("The task has not ended");
    }
    return m_state->status;
}

Task::TerminationReason Task::termination_reason() const {
    std::lock_guard lock(m_state->mutex);
    if (!m_state->exited) {
        throw std::logic_error("The task has not ended");
    }
    return m_state->reason;
}

void Task::terminate() {
    send(SIGTERM);
}

void Task::kill() {
    send(SIGKILL);
}

void Task::send(int signal) {
    // The reaper collects the process under this lock, so the id is still the process's own.
    std::lock_guard lock(m_state->mutex);
    if (m_state->pid > 0 && !m_state->exited) {
        ::kill(m_state->pid, signal);
    }
}

} // namespace platform
