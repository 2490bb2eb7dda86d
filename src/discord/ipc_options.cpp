/*
 * Builds the default IpcOptions from the process: getenv for environment lookups, wall-clock
 * seconds for the jitter seed, and HOME for the registration folder.
 */
#include "discord/ipc_options.h"

#include <cstdlib>

namespace discord {
namespace {

std::uint64_t program_start_seconds() {
    // This is a function-local static, computed at the first call, so every IpcOptions built
    // afterwards gets the same seed.
    static const auto seconds = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    return seconds;
}

std::filesystem::path home_folder() {
    const char* home = std::getenv("HOME");
    // An unset HOME gives an empty path.
    return home != nullptr ? std::filesystem::path(home) : std::filesystem::path();
}

} // namespace

IpcOptions::IpcOptions()
    : environment(process_environment),
      reconnect_seed(program_start_seconds()),
      home_directory(home_folder()) {}

std::optional<std::string> process_environment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

} // namespace discord
