#include "util/safe_thread.h"

#include <exception>
#include <iostream>
#include <mutex>
#include <stdexcept>

#include "util/logging.h"

namespace util {

namespace {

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

} // namespace util
