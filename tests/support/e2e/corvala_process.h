#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "support/child_process.h"
#include "support/wait.h"

namespace test::e2e {

// How the real program is started: as a user would run it, with a home and XDG folders of its own
// and a UTF-8 locale.
struct CorvalaOptions {
    // The executable; empty: the one of this build.
    std::filesystem::path binary;
    // HOME; the XDG data, configuration and cache folders go below it.
    std::filesystem::path home;
    // XDG_RUNTIME_DIR, where the Discord client's socket is.
    std::filesystem::path runtime_dir;
    std::string bus_address;
    // DISPLAY; empty runs the program on Qt's offscreen platform.
    std::string display;
    // More variables (CORVALA_ENDPOINT_<SERVICE>, SSL_CERT_FILE, ...).
    std::map<std::string, std::string> environment;
    // settings.json and stats.json as the program finds them at start; none: no file.
    std::optional<std::string> settings;
    std::optional<std::string> stats;
};

// The corvala binary of this build, running.
class CorvalaProcess {
public:
    static std::filesystem::path binary();

    explicit CorvalaProcess(CorvalaOptions options);

    pid_t pid() const { return m_process->pid(); }
    const std::filesystem::path& data_dir() const { return m_data_dir; }
    // presence.log as it is now.
    std::string log() const;
    int log_count(const std::string& fragment) const;
    bool wait_for_log(const std::string& fragment, int count = 1,
                      std::chrono::milliseconds timeout = default_timeout) const;
    void signal(int number) const { m_process->signal(number); }
    bool running() { return m_process->running(); }
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = default_timeout) {
        return m_process->wait_exit(timeout);
    }
    // What the program wrote to standard error before its log moved into the file.
    std::string errors() const { return m_process->err_text(); }

private:
    std::filesystem::path m_data_dir;
    std::unique_ptr<ChildProcess> m_process;
};

} // namespace test::e2e
