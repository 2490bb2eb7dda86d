#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace discord {

// Where the IPC client looks for Discord and how it paces itself. The defaults are the production
// values; tests point the search at a folder of their own and shorten the waits.
struct IpcOptions {
    // Reads one environment variable (XDG_RUNTIME_DIR, TMPDIR, TMP, TEMP); empty optional when the
    // variable is not set. By default the process environment.
    std::function<std::optional<std::string>(const std::string& name)> environment;
    // Searched when none of the variables is set.
    std::string fallback_directory = "/tmp";
    // How long the I/O thread sleeps between two passes when nothing wakes it.
    std::chrono::milliseconds poll_interval{500};
    std::chrono::milliseconds min_reconnect_delay{500};
    std::chrono::milliseconds max_reconnect_delay{10000};
    // How long Discord may take to answer the handshake before the connection is closed and tried
    // again later.
    std::chrono::milliseconds handshake_timeout{5000};
    // Seed of the reconnect jitter; by default the time in whole seconds at program start.
    std::uint64_t reconnect_seed;
    // Where Discord_Register writes its game registration; by default the user's home folder.
    std::filesystem::path home_directory;

    IpcOptions();
};

std::optional<std::string> process_environment(const std::string& name);

// The stack of the IPC I/O thread, which receives and parses every frame: what macOS gives a
// secondary thread, so that nothing that fits here would overflow there.
inline constexpr std::size_t io_thread_stack_size = 512 * 1024;

// Replaces the options of the one IPC client. They take effect at the next Discord_Initialize;
// the reconnect delay starts again from its minimum. Throws std::logic_error while the client runs.
void set_ipc_options(IpcOptions options);
IpcOptions ipc_options();

} // namespace discord
