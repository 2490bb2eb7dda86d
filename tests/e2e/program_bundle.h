#pragma once

#include <filesystem>

#include "support/e2e/corvala_process.h"
#include "support/paths.h"

namespace test::e2e {

// A copy of this build's program bundle in `folder`, for a test to change: its executable is
// Contents/MacOS/corvala, beside whose folder the program finds its Resources and Frameworks.
// Returns the Contents folder.
inline std::filesystem::path copy_program_bundle(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    const auto contents = folder / "Corvala.app" / "Contents";
    const auto built = test::binary_dir() / "Corvala.app" / "Contents";
    fs::create_directories(contents / "MacOS");
    for (const auto* part : {"Resources", "Frameworks"}) {
        fs::copy(built / part, contents / part,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    fs::copy_file(CorvalaProcess::binary(), contents / "MacOS" / "corvala");
    return contents;
}

} // namespace test::e2e
