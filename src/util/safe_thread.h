#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <thread>

namespace util {

// A standard thread whose function runs under `exec`, so that an exception escaping it names the
// thread in the log. The owner joins or detaches it like any std::thread (and may move it into one).
class safe_thread : public std::thread {
public:
    safe_thread(std::string name, std::function<void()> function);

    // The thread body. An escaping std::exception is logged at ERROR as "<name>: exception in
    // thread: <what>" and then ends the process; anything else is logged as "<name>: unknown
    // exception in thread" and ends only this thread. Thread functions catch their own failures.
    static void exec(std::string name, std::function<void()> function);
};

// Runs `function` under safe_thread::exec on a thread that nobody joins. Such threads are counted
// until their function has returned and its captures are gone, so that the end of the process can
// tell whether one may still be inside a library whose exit-time clean-up would free its state
// under it. Any thread.
void start_detached(std::string name, std::function<void()> function);

// The detached threads whose function has not returned yet. Any thread.
std::size_t detached_threads_running() noexcept;

} // namespace util
