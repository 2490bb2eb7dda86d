#include "util/safe_thread.h"

#include <atomic>
#include <exception>
#include <iostream>
#include <mutex>
#include <stdexcept>

#include "util/logging.h"

namespace util {

namespace {

// Trivially destructible: detached threads may still leave while the process's statics go.
std::atomic<std::size_t>& running_detached() {
    static std::atomic<std::size_t> count{0};
    return count;
}

void flush_standard_error() {
    std::lock_guard lock(logging::Logger::output_mutex());
    std::cerr.flush();
}

} // namespace

safe_thread::safe_thread(std::string name, std::function<void()> function)
    : std::thread(&safe_thread::exec, std::move(name), std::move(function)) {}

void safe_thread::exec(std::string name, std::function<void()> function) {
    try {
        if (!function) {
            throw std::runtime_error("safe_thread: empty function pointer");
        }
        function();
    } catch (const std::exception& e) {
        logging::error() << name << ": exception in thread: " << e.what();
        flush_standard_error();
        // Nothing above this frame catches it: the process ends with the cause already in the log.
        throw std::exception();
    } catch (...) {
        logging::error() << name << ": unknown exception in thread";
        flush_standard_error();
    }
}

void start_detached(std::string name, std::function<void()> function) {
    running_detached().fetch_add(1);
    try {
        std::thread([name = std::move(name), function = std::move(function)]() mutable {
            // exec takes both by value: they, and all the function holds, are gone when it returns.
            safe_thread::exec(std::move(name), std::move(function));
            running_detached().fetch_sub(1);
        }).detach();
    } catch (...) {
        running_detached().fetch_sub(1);
        throw;
    }
}

std::size_t detached_threads_running() noexcept {
    return running_detached().load();
}

} // namespace util
