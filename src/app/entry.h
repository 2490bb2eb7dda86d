#pragma once

#include <functional>
#include <optional>
#include <ostream>

namespace app {

// "--version" as the one argument prints the version and ends the program with 0; for anything else
// there is no answer and the application runs.
std::optional<int> answer_version_query(int argc, char** argv, std::ostream& out);

// Whether the event loop's exit code asks for the application to be built again in this process.
bool is_reload_exit_code(int code);

// Runs one application after the other while the last one's exit code asks for a reload, and returns
// the last exit code. `run_once` builds, runs and destroys one application; it is told whether that
// application opens the settings window at start (after an exit code 1235).
int run_with_reloads(const std::function<int(bool open_settings)>& run_once);

// The last step of main, once the application is gone: returns `code` for main to return. While a
// detached thread is still at work (a request that waits for a server that does not answer, say),
// it ends the process with `code` at once instead, with the standard streams flushed: the
// libraries' exit-time clean-up (OpenSSL's, the statics') would free what that thread is using.
int finish_process(int code);

} // namespace app
