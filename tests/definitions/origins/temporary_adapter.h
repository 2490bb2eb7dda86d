#pragma once

#include <filesystem>
#include <string>

#include "platform/bundle.h"
#include "support/temp_dir.h"

namespace test::origins {

// A program bundle in a temporary folder whose adapter is a small perl script written by the test; the
// program's bundle points there while this lives.
class TemporaryAdapter {
public:
    explicit TemporaryAdapter(const std::string& script) {
        m_dir.write("Resources/SystemMediaAdapter.pl", script);
        m_dir.write("Frameworks/SystemMediaAdapter.framework/SystemMediaAdapter.pm", "1;\n");
        platform::bundle::set_resources_path(m_dir / "Resources");
        platform::bundle::set_private_frameworks_path(m_dir / "Frameworks");
    }
    ~TemporaryAdapter() {
        platform::bundle::set_resources_path({});
        platform::bundle::set_private_frameworks_path({});
    }
    TemporaryAdapter(const TemporaryAdapter&) = delete;
    TemporaryAdapter& operator=(const TemporaryAdapter&) = delete;

    std::filesystem::path script() const { return m_dir / "Resources/SystemMediaAdapter.pl"; }
    std::filesystem::path framework() const { return m_dir / "Frameworks/SystemMediaAdapter.framework"; }
    const test::TempDir& dir() const { return m_dir; }

private:
    test::TempDir m_dir;
};

// An adapter line of a full payload.
inline std::string full_line(const std::string& bundle_identifier, const std::string& title,
                             bool playing = true) {
    return R"({"type":"data","diff":false,"payload":{"bundleIdentifier":")" + bundle_identifier +
           R"(","playing":)" + (playing ? "true" : "false") + R"(,"title":")" + title + R"("}})";
}

// Perl that prints `lines` (one per line) and then waits for the termination signal, upon which it exits
// with `status_on_term`.
inline std::string printing_then_waiting(const std::string& lines, int status_on_term = 0) {
    return "$| = 1;\n$SIG{TERM} = sub { exit " + std::to_string(status_on_term) + " };\nprint <<'END';\n" +
           lines + "\nEND\nsleep 1 while 1;\n";
}

} // namespace test::origins
