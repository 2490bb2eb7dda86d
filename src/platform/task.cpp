#include "platform/task.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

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

    void finish(Task::TerminationReason how, int code) {
        reason = how;
        status = code;
        exited = true;
        exited_changed.notify_all();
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

    std::lock_guard lock(state->mutex);
    int raw = 0;
    pid_t collected;
    do {
        collected = ::waitpid(pid, &raw, 0);
    } while (collected < 0 && errno == EINTR);
    if (collected != pid) {
        // Collected elsewhere (someone ignores SIGCHLD or waits for every child): the status is lost.
        state->finish(Task::TerminationReason::Exit, -1);
    } else if (WIFSIGNALED(raw)) {
        state->finish(Task::TerminationReason::UncaughtSignal, WTERMSIG(raw));
    } else {
        state->finish(Task::TerminationReason::Exit, WEXITSTATUS(raw));
    }
}

class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

} // namespace

Task::Task() : m_state(std::make_shared<detail::TaskState>()) {}

Task::~Task() {
    std::thread reaper;
    bool exited = false;
    {
        std::lock_guard lock(m_state->mutex);
        reaper = std::move(m_state->reaper);
        exited = m_state->exited;
    }
    if (!reaper.joinable()) {
        return;
    }
    if (exited) {
        reaper.join(); // it has done its work and is returning
    } else {
        reaper.detach(); // it holds the state and collects the process when that ends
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
    }

    SpawnSetup setup;
    if (m_standard_output) {
        ::posix_spawn_file_actions_adddup2(&setup.actions, m_standard_output->writing_descriptor(),
                                           STDOUT_FILENO);
    }
    if (m_standard_error) {
        ::posix_spawn_file_actions_adddup2(&setup.actions, m_standard_error->writing_descriptor(),
                                           STDERR_FILENO);
    }
    // Nothing of this process leaks into the child beyond the three standard descriptors.
    ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    sigset_t signals;
    sigemptyset(&signals);
    ::posix_spawnattr_setsigmask(&setup.attributes, &signals);
    sigfillset(&signals);
    ::posix_spawnattr_setsigdefault(&setup.attributes, &signals);
    ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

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

    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                                    m_environment ? envp.data() : environ);

    // The child holds the writing ends now (or nobody does): ours must go, or the ends never come.
    for (const auto& pipe : {m_standard_output, m_standard_error}) {
        if (pipe) {
            pipe->close_writing_end();
        }
    }

    std::lock_guard lock(m_state->mutex);
    if (error == ENOENT || error == ENOTDIR) {
        m_state->finish(TerminationReason::Exit, 127);
        return;
    }
    if (error == EACCES || error == ENOEXEC || error == EPERM || error == EISDIR || error == ELOOP) {
        m_state->finish(TerminationReason::Exit, 126);
        return;
    }
    if (error != 0) {
        m_state->finish(TerminationReason::Exit, 126);
        throw std::system_error(error, std::generic_category(), "Cannot start a process");
    }
    m_state->pid = pid;
    try {
        m_state->reaper = std::thread([state = m_state, pid] { reap(state, pid); });
    } catch (...) {
        // Without a reaper nobody would collect the child: wait for it here instead.
        ::kill(pid, SIGTERM);
        int raw = 0;
        ::waitpid(pid, &raw, 0);
        m_state->finish(TerminationReason::UncaughtSignal, SIGTERM);
        throw;
    }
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
    std::lock_guard lock(m_state->mutex);
    if (m_state->pid > 0 && !m_state->exited) {
        ::kill(m_state->pid, SIGTERM);
    }
}

} // namespace platform
