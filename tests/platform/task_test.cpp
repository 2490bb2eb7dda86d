/*
 * Tests platform::Task running child processes with standard output and error captured through
 * Pipe objects. It checks data order and per-pipe queues, arguments passed without a shell,
 * replaced environments, and termination reasons and statuses for exits, signals and failed
 * launches. It checks when and where the termination handler runs, a handler owning its task, a
 * process tied to its launcher, large output, handlers set late, explicit pipe closing and misuse.
 * PipeCollector installs a readability handler that appends chunks and counts an empty chunk as
 * the pipe's end. ChildRun wires two collectors to a task, and finish() waits for the exit and
 * then both ends.
 */
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include "platform/task.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using platform::Pipe;
using platform::Task;

// Collects what a pipe delivers. Lives until the pipe's end has been delivered.
class PipeCollector {
public:
    explicit PipeCollector(std::shared_ptr<Pipe> pipe) : m_pipe(std::move(pipe)) {}

    void start() {
        // The handler captures this, so it must not be called after the collector is gone, which
        // the member order below arranges.
        m_pipe->set_readability_handler([this](const Pipe::Chunk& chunk) {
            std::lock_guard lock(m_mutex);
            // Sticky: a single call off the pipe's queue leaves the flag false for good.
            m_on_queue = m_on_queue && m_pipe->queue().is_current();
            if (chunk.empty()) {
                ++m_ends;
                m_end.notify();
            } else {
                m_text.append(chunk.begin(), chunk.end());
            }
        });
    }

    const std::shared_ptr<Pipe>& pipe() const { return m_pipe; }
    bool wait_for_end() { return m_end.wait(); }
    // Checks the end without waiting for it.
    bool ended() const { return m_end.is_set(); }
    std::string text() const {
        std::lock_guard lock(m_mutex);
        return m_text;
    }
    int ends() const {
        std::lock_guard lock(m_mutex);
        return m_ends;
    }
    bool all_on_queue() const {
        std::lock_guard lock(m_mutex);
        return m_on_queue;
    }

private:
    // Mutable so the const readers can lock it. It guards every field the handler writes.
    mutable std::mutex m_mutex;
    std::string m_text;
    int m_ends = 0;
    bool m_on_queue = true;
    test::Signal m_end;
    // Last, so it goes first: once the task has let go too, the pipe waits for its handler calls.
    std::shared_ptr<Pipe> m_pipe;
};

struct ChildRun {
    PipeCollector out{Pipe::create()};
    PipeCollector err{Pipe::create()};
    Task task; // goes before the collectors, leaving them the pipes' last handles

    ChildRun(const std::filesystem::path& program, std::vector<std::string> arguments,
             bool start_handlers = true) {
        task.set_launch_path(program);
        task.set_arguments(std::move(arguments));
        task.set_standard_output(out.pipe());
        task.set_standard_error(err.pipe());
        if (start_handlers) {
            out.start();
            err.start();
        }
    }

    // Waits for the exit and both ends, as a reader of the adapter does.
    void finish() {
        // The exit alone is not enough: output can still be on its way to the handlers until each
        // pipe's end arrives.
        task.wait_until_exit();
        ASSERT_TRUE(out.wait_for_end());
        ASSERT_TRUE(err.wait_for_end());
    }
};

TEST(TaskTest, EachPipeDeliversItsDataInOrderOnItsOwnQueueThenOneEnd) {
    // The final printf has no newline, so the text checks that a last partial line is still
    // delivered.
    ChildRun run("/bin/sh", {"-c", "printf 'out1\\nout2\\n'; printf 'err1\\n' >&2; printf out3"});
    run.task.launch();
    EXPECT_GT(run.task.process_identifier(), 0);
    run.finish();
    EXPECT_EQ(run.out.text(), "out1\nout2\nout3");
    EXPECT_EQ(run.err.text(), "err1\n");
    EXPECT_EQ(run.out.ends(), 1);
    EXPECT_TRUE(run.out.all_on_queue());
    EXPECT_TRUE(run.err.all_on_queue());
    // Each pipe delivers on a queue of its own.
    EXPECT_FALSE(run.out.pipe()->queue() == run.err.pipe()->queue());
    EXPECT_EQ(run.task.termination_status(), 0);
    EXPECT_EQ(run.task.termination_reason(), Task::TerminationReason::Exit);
    EXPECT_FALSE(run.task.is_running());
}

TEST(TaskTest, ArgumentsReachTheProgramVerbatimWithoutAShell) {
    // The format repeats for each argument, so the empty argument gives a lone "|". The quotes,
    // $HOME, ; and * arrive unexpanded, which a shell would have changed.
    ChildRun run("/usr/bin/printf", {"%s|", "a b", "\"q\"", "$HOME", ";", "", "*"});
    run.task.launch();
    run.finish();
    EXPECT_EQ(run.out.text(), "a b|\"q\"|$HOME|;||*|");
}

TEST(TaskTest, TheEnvironmentCanBeReplaced) {
    // With no arguments, env prints its environment, which holds only the replacing entry.
    ChildRun run("/usr/bin/env", {});
    run.task.set_environment({{"ONLY", "this"}});
    run.task.launch();
    run.finish();
    EXPECT_EQ(run.out.text(), "ONLY=this\n");
}

struct StatusCase {
    const char* name;
    std::string program;
    std::vector<std::string> arguments;
    Task::TerminationReason reason;
    int status;
    bool has_process;
};

TEST(TaskTest, TerminationStatusAndReason) {
    test::TempDir folder;
    const auto not_executable = folder.write("script.sh", "#!/bin/sh\nexit 0\n");
    // Launch failures report Exit with 127 for a missing program or folder and 126 for a file that
    // is not executable, and no process id.
    const std::vector<StatusCase> cases = {
        {"exit code", "/bin/sh", {"-c", "exit 3"}, Task::TerminationReason::Exit, 3, true},
        {"killed",
         "/bin/sh",
         {"-c", "kill -KILL $$"},
         Task::TerminationReason::UncaughtSignal,
         SIGKILL,
         true},
        {"missing program", "/usr/bin/does-not-exist", {}, Task::TerminationReason::Exit, 127, false},
        {"missing folder", "/no/such/folder/perl", {}, Task::TerminationReason::Exit, 127, false},
        {"not executable", not_executable.string(), {}, Task::TerminationReason::Exit, 126, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildRun run(c.program, c.arguments);
        run.task.launch();
        run.finish();
        EXPECT_EQ(run.task.termination_reason(), c.reason);
        EXPECT_EQ(run.task.termination_status(), c.status);
        // A positive process id appears only when a process was started.
        EXPECT_EQ(run.task.process_identifier() > 0, c.has_process);
    }
}

TEST(TaskTest, TerminateAndKillEndTheProcessWithTheirSignals) {
    struct Case {
        const char* name;
        std::string ignored; // signals the program ignores
        // Pointer to the member that stops the process, called through .* below.
        void (Task::*stop)();
        int signal;
    };
    const std::vector<Case> cases = {
        {"terminate", "", &Task::terminate, SIGTERM},
        {"kill, after a termination signal that is ignored", "TERM", &Task::kill, SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The perl program ignores each listed signal and disables output buffering. It prints
        // ready and then sleeps forever. An empty list ignores nothing.
        ChildRun run("/usr/bin/perl", {"-e", "$SIG{$_} = 'IGNORE' for split / /, '" + c.ignored +
                                                 "'; $| = 1; print qq(ready\n); sleep 1 while 1"});
        run.task.launch();
        EXPECT_TRUE(run.task.is_running());
        // Waiting for "ready" ensures the ignore settings are in place before any signal is sent.
        ASSERT_TRUE(test::wait_until([&] { return run.out.text() == "ready\n"; })) << run.err.text();
        // A short wait times out while the process runs, and the status is a logic error before
        // the exit.
        EXPECT_FALSE(run.task.wait_until_exit(20ms));
        EXPECT_THROW(run.task.termination_status(), std::logic_error);
        // A termination signal is always sent first. In the kill case it is ignored, so only
        // SIGKILL ends the process and sets the status.
        run.task.terminate();
        (run.task.*c.stop)();
        ASSERT_TRUE(run.task.wait_until_exit(test::default_timeout));
        run.finish();
        EXPECT_EQ(run.task.termination_reason(), Task::TerminationReason::UncaughtSignal);
        EXPECT_EQ(run.task.termination_status(), c.signal);
        (run.task.*c.stop)(); // after the end: nothing to signal
    }
}

TEST(TaskTest, TheTerminationHandlerIsCalledOnceWithTheStatusKnownAndTheTaskFree) {
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> arguments;
        bool started;
        int status;
    };
    const std::vector<Case> cases = {
        {"a process", "/bin/sh", {"-c", "exit 3"}, true, 3},
        {"a program that cannot be started", "/usr/bin/does-not-exist", {}, false, 127},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildRun run(c.program, c.arguments);
        std::mutex mutex;
        std::thread::id handler_thread;
        bool running = true;
        int status = -1;
        test::Counter calls;
        // Records, under the test's mutex, the state the handler saw: is_running must already be
        // false and the status must be readable.
        run.task.set_termination_handler([&] {
            // Both take the task's lock: called under it, they would never return.
            const auto now_running = run.task.is_running();
            const auto now_status = run.task.termination_status();
            {
                std::lock_guard lock(mutex);
                handler_thread = std::this_thread::get_id();
                running = now_running;
                status = now_status;
            }
            calls.increment();
        });
        // Runs under a watchdog so a handler deadlocked on the task's lock fails the test instead
        // of hanging it.
        test::within_watchdog("the launch and the handler", [&] {
            run.task.launch();
            if (!c.started) {
                EXPECT_EQ(calls.value(), 1)
                    << "without a process, the handler runs before the launch returns";
            }
            ASSERT_TRUE(calls.wait_for(1));
            // The handler runs on the launching thread only when no process was started. Otherwise
            // it runs on another thread.
            EXPECT_EQ(handler_thread == std::this_thread::get_id(), !c.started);
            run.finish();
        });
        std::lock_guard lock(mutex);
        EXPECT_FALSE(running);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(calls.value(), 1);
    }
}

TEST(TaskTest, AHandlerMayHoldTheLastReferenceToItsTask) {
    // The task keeps itself alive until it has ended, and is destroyed on its own reaper's thread.
    struct Owner {
        std::shared_ptr<Task> task;
        test::Signal* released = nullptr;
        Owner(std::shared_ptr<Task> owned, test::Signal* signal) : task(std::move(owned)), released(signal) {}
        Owner(const Owner&) = default;
        Owner(Owner&&) = default;
        ~Owner() {
            if (task != nullptr) {
                // Dropping this reference from the handler's capture can be the last one,
                // destroying the task.
                task.reset();
                released->notify();
            }
        }
    };
    test::Signal released;
    pid_t pid = 0;
    {
        // When this block ends, the test's reference is gone and only the handler's Owner keeps
        // the task.
        auto task = std::make_shared<Task>();
        task->set_launch_path("/bin/sleep");
        task->set_arguments({"30"});
        task->set_termination_handler([owner = Owner(task, &released)] {});
        task->launch();
        pid = task->process_identifier();
    }
    ASSERT_GT(pid, 0);
    // Not collected before it has ended, so still the task's process.
    ::kill(pid, SIGTERM);
    // The signal fires when the handler's Owner is destroyed after the process ends.
    EXPECT_TRUE(released.wait());
}

// Gone, or a zombie that nobody has collected yet.
bool process_ended(pid_t pid) {
    // A pid with no readable stat file counts as ended.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) {
        return true;
    }
    // The state letter follows the ") " that closes the command name, and Z marks a zombie.
    const auto state = text.find(") ");
    return state != std::string::npos && state + 2 < text.size() && text[state + 2] == 'Z';
}

TEST(TaskTest, AProcessThatEndsWithItsLauncherDoesNotOutliveAKilledProgram) {
    // The program is a child of this test that starts the task, waits, and is killed.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // The forked child plays the launching program. The parent learns the task's pid through the
    // pipe, then kills the child.
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        ::close(report[0]);
        Task task;
        task.set_launch_path("/bin/sleep");
        task.set_arguments({"60"});
        // Ties the sleep process to the launching thread, whose end comes when the child is
        // killed.
        task.set_ends_with_launching_thread(true);
        task.launch();
        const pid_t pid = task.process_identifier();
        [[maybe_unused]] const auto written = ::write(report[1], &pid, sizeof pid);
        // Keeps the child alive until the parent kills it.
        for (;;) {
            ::pause();
        }
    }
    ::close(report[1]);
    pid_t task_pid = 0;
    const auto received = ::read(report[0], &task_pid, sizeof task_pid);
    ::close(report[0]);
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    ASSERT_EQ(received, static_cast<ssize_t>(sizeof task_pid));
    ASSERT_GT(task_pid, 0);
    // The sleep must end on its own once its launcher is gone, counting a zombie as ended.
    EXPECT_TRUE(test::wait_until([&] { return process_ended(task_pid); }));
    ::kill(task_pid, SIGKILL);
}

TEST(TaskTest, ALargeOutputArrivesWholeThroughASlowHandler) {
    std::atomic<std::size_t> total{0};
    test::Signal end;
    // Three million bytes go through a custom handler on standard output. The error collector is
    // still started so its end is consumed.
    ChildRun run("/bin/sh", {"-c", "head -c 3000000 /dev/zero"}, false);
    run.out.pipe()->set_readability_handler([&](const Pipe::Chunk& chunk) {
        if (chunk.empty()) {
            end.notify();
            return;
        }
        total += chunk.size();
        // Yields on each chunk to slow the reader. The total must still arrive exactly.
        std::this_thread::yield();
    });
    run.err.start();
    run.task.launch();
    run.task.wait_until_exit();
    // The end is awaited after the exit because chunks may still be pending.
    ASSERT_TRUE(end.wait());
    EXPECT_EQ(total.load(), 3000000U);
    EXPECT_EQ(run.task.termination_status(), 0);
}

TEST(TaskTest, AHandlerSetAfterTheLaunchMissesNothing) {
    ChildRun run("/bin/sh", {"-c", "printf early"}, false);
    run.task.launch();
    run.task.wait_until_exit();
    // Handlers are installed only after the process has exited, yet "early" is still delivered.
    run.out.start();
    run.err.start();
    run.finish();
    EXPECT_EQ(run.out.text(), "early");
}

// A grandchild that keeps the writing end open keeps the end from coming; closing the pipe delivers it.
TEST(TaskTest, ClosingAPipeEndsItWhenAGrandchildKeepsItOpen) {
    // The shell starts a backgrounded sleep that inherits its output, then prints the sleep's pid.
    // The shell then exits while the sleep still holds both writing ends.
    ChildRun run("/bin/sh", {"-c", "sleep 30 & echo $!"});
    run.task.launch();
    run.task.wait_until_exit();
    ASSERT_TRUE(test::wait_until([&] { return run.out.text().find('\n') != std::string::npos; }));
    const int grandchild = std::stoi(run.out.text());
    EXPECT_FALSE(run.out.ended());

    // close() delivers the end even though the grandchild keeps its writing end open.
    run.out.pipe()->close();
    EXPECT_TRUE(run.out.wait_for_end());
    EXPECT_EQ(run.out.ends(), 1);
    run.out.pipe()->close(); // a second close changes nothing
    ::kill(grandchild, SIGKILL);
    ASSERT_TRUE(run.err.wait_for_end());
    EXPECT_EQ(run.out.ends(), 1);
}

TEST(TaskTest, RejectsMisuse) {
    Task unset;
    // A launch without a launch path throws, and so does reading a status before any launch.
    EXPECT_THROW(unset.launch(), std::logic_error);
    EXPECT_THROW(unset.termination_status(), std::logic_error);

    ChildRun run("/bin/true", {});
    run.task.launch();
    // A task launches only once, and a second launch throws.
    EXPECT_THROW(run.task.launch(), std::logic_error);
    run.finish();
}

} // namespace
