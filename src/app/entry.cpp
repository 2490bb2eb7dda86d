/*
 * Implements the steps around main: answering a lone --version argument, building the application
 * again while its exit code asks for a reload, and ending the process at once while detached
 * threads still run.
 */
#include "app/entry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "app/application.h"
#include "util/logging.h"
#include "util/safe_thread.h"

namespace app {

std::optional<int> answer_version_query(int argc, char** argv, std::ostream& out) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        out << Application::version_text << std::endl;
        return 0;
    }
    return std::nullopt;
}

bool is_reload_exit_code(int code) {
    return code == Application::reload_exit_code || code == Application::reload_and_open_settings_exit_code;
}

int run_with_reloads(const std::function<int(bool open_settings)>& run_once) {
    int exit_code = 0;
    do {
        // The first run is told false, because exit_code starts at 0; a later run opens the
        // settings only after the previous one returned reload_and_open_settings_exit_code.
        exit_code = run_once(exit_code == Application::reload_and_open_settings_exit_code);
    } while (is_reload_exit_code(exit_code));
    return exit_code;
}

int finish_process(int code) {
    if (util::detached_threads_running() == 0) {
        return code;
    }
    // Held to the end: a line that a detached thread is writing is finished first, and none begins.
    const std::lock_guard lock(logging::Logger::output_mutex());
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // _Exit skips atexit handlers and static destructors, which is why the streams are flushed by
    // hand just before it.
    std::_Exit(code);
}

} // namespace app
