/*
 * Starts the real program in a made-up home. The constructor creates the home's XDG folders,
 * writes the settings and stats files it was given into the data folder, builds the environment
 * and launches the binary through ChildProcess. The log helpers read presence.log from that data
 * folder again on every call, so waiting for a line means reading repeatedly until the count is
 * reached.
 */
#include "support/e2e/corvala_process.h"

#include <fstream>

#include "support/temp_dir.h"

namespace test::e2e {

std::filesystem::path CorvalaProcess::binary() {
    return CORVALA_E2E_BINARY;
}

CorvalaProcess::CorvalaProcess(CorvalaOptions options) : m_data_dir(options.home / ".local/share/Corvala") {
    for (const auto* folder : {".local/share", ".config", ".cache"}) {
        std::filesystem::create_directories(options.home / folder);
    }
    // Each file is written only when its content is set, and the data folder is created only then,
    // so with neither given the program starts without one.
    for (const auto& [name, content] :
         {std::pair{"settings.json", options.settings}, {"stats.json", options.stats}}) {
        if (content) {
            std::filesystem::create_directories(m_data_dir);
            std::ofstream(m_data_dir / name) << *content;
        }
    }
    std::map<std::string, std::optional<std::string>> environment{
        {"HOME", options.home.string()},
        {"XDG_DATA_HOME", (options.home / ".local/share").string()},
        {"XDG_CONFIG_HOME", (options.home / ".config").string()},
        {"XDG_CACHE_HOME", (options.home / ".cache").string()},
        {"XDG_RUNTIME_DIR", options.runtime_dir.string()},
        {"DBUS_SESSION_BUS_ADDRESS", options.bus_address},
        {"LANG", "C.UTF-8"},
        {"LC_ALL", std::nullopt},
        {"LANGUAGE", std::nullopt},
        {"TMPDIR", std::nullopt},
        {"CORVALA_ADAPTER_FEED", std::nullopt},
    };
    // An empty display runs Qt offscreen, with DISPLAY mapped to nullopt rather than to a string.
    if (options.display.empty()) {
        environment["DISPLAY"] = std::nullopt;
        environment["QT_QPA_PLATFORM"] = "offscreen";
    } else {
        environment["DISPLAY"] = options.display;
        environment["QT_QPA_PLATFORM"] = "xcb";
    }
    // These are applied last, so the caller's variables override every default above, DISPLAY and
    // QT_QPA_PLATFORM included.
    for (const auto& [name, value] : options.environment) {
        environment[name] = value;
    }
    m_process = std::make_unique<ChildProcess>(
        std::vector<std::string>{(options.binary.empty() ? binary() : options.binary).string()}, environment);
}

std::string CorvalaProcess::log() const {
    return read_file(m_data_dir / "presence.log");
}

int CorvalaProcess::log_count(const std::string& fragment) const {
    const auto text = log();
    int count = 0;
    // Searching again from at + 1 counts overlapping matches, so "aa" in "aaa" counts 2. An empty
    // fragment matches at every position, so it counts the text's length plus one.
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) {
        ++count;
    }
    return count;
}

bool CorvalaProcess::wait_for_log(const std::string& fragment, int count,
                                  std::chrono::milliseconds timeout) const {
    return wait_until([&] { return log_count(fragment) >= count; }, timeout);
}

} // namespace test::e2e
