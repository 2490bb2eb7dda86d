/*
 * Finds the adapter script and framework folder in the source tree, builds the perl command that
 * runs it in stream mode, and folds its JSON output lines into a current state for the tests.
 * update and wait_for share m_lines as a cursor: its size is the index of the next unread output
 * line, so each line is applied once however often they are called. wait_for alternates update
 * with waiting for one more line until its predicate holds after some line or the deadline passes.
 */
#include "adapter_process.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace adapter_test {

namespace {

// CORVALA_SOURCE_DIR wins when set and not empty; otherwise the root is three levels above this
// file's compile-time path: tests/platform/adapter_process.cpp, then tests/platform, then tests,
// then the root.
std::filesystem::path source_dir() {
    if (const char* dir = std::getenv("CORVALA_SOURCE_DIR"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

} // namespace

AdapterFiles adapter_files() {
    const auto dir = source_dir() / "src" / "platform" / "system_media_adapter";
    return {dir / "SystemMediaAdapter.pl", dir / "SystemMediaAdapter.framework"};
}

std::vector<std::string> adapter_command(const std::vector<std::string>& options) {
    const auto files = adapter_files();
    // The adapter's arguments are the framework path and the "stream" mode, then the options,
    // which by default are "--micros" and "--debounce=100".
    std::vector<std::string> argv{"/usr/bin/perl", files.script.string(), files.framework.string(), "stream"};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

bool AdapterState::update(const ChildProcess& process,
                          const std::function<bool(const nlohmann::json&)>& stop) {
    const auto lines = process.out_lines();
    for (std::size_t index = m_lines.size(); index < lines.size(); ++index) {
        // Parsing with exceptions turned off marks bad input as discarded. A line that is not an
        // adapter line is reported and replaced by an empty diff, which leaves the state as it was
        // but still takes its place in m_lines, so the cursor stays aligned with the output.
        auto line = nlohmann::json::parse(lines[index], nullptr, false);
        if (line.is_discarded() || !line.is_object() || !line.contains("payload") ||
            !line["payload"].is_object()) {
            ADD_FAILURE() << "not an adapter line: " << lines[index];
            line = nlohmann::json{{"diff", true}, {"payload", nlohmann::json::object()}};
        }
        // A missing "diff" counts as a full payload. json::update merges only top-level keys,
        // overwriting those the diff carries.
        if (line.value("diff", false)) {
            m_payload.update(line["payload"]);
        } else {
            m_payload = line["payload"];
        }
        m_lines.push_back(std::move(line));
        // The stop condition is checked after each line, so wait_for can succeed on an
        // intermediate state; lines left unread are applied on the next call.
        if (stop && stop(m_payload)) {
            return true;
        }
    }
    return false;
}

bool AdapterState::wait_for(const ChildProcess& process,
                            const std::function<bool(const nlohmann::json&)>& predicate,
                            std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (update(process, predicate)) {
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero() ||
            !process.wait_for_out_lines(m_lines.size() + 1, left)) {
            // One last pass after the timeout, or after a failed wait, picks up lines that arrived
            // at the very end.
            return update(process, predicate);
        }
    }
}

std::int64_t epoch_micros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace adapter_test
