#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

// A thread's run loop: `run_for` blocks the thread that runs it, carrying out the work handed to it
// with `perform`, until `stop` is called or the time is up.
//
// A stop is never lost: a `stop` that arrives while the loop is not running makes the next run return
// at once (and is used up by it). So whoever stops a loop must stop only a run it owns: a stray stop
// ends that thread's next run.
class RunLoop {
public:
    enum class Result {
        Stopped,
        TimedOut,
    };

    RunLoop() = default;
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The calling thread's run loop, made on first use and kept for the thread's life.
    static std::shared_ptr<RunLoop> current();

    // Runs the loop for at most `duration` (which may be huge: 1e10 seconds means "until stopped").
    // One run at a time: a second, concurrent or nested, run throws std::logic_error.
    Result run_for(std::chrono::duration<double> duration);

    // Ends the current run, or the next one if none is running. Any thread.
    void stop();

    // Hands `work` to the loop: it runs on the thread that runs the loop, during a run, in order.
    // Any thread. Work must not throw.
    void perform(std::function<void()> work);

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_work;
    bool m_running = false;
    bool m_stop_requested = false;
};

} // namespace platform
