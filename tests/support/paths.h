#pragma once

#include <filesystem>

namespace test {

// The source tree (fixtures, scripts, the embedded catalogue) and the build tree of this build.
inline std::filesystem::path source_dir() {
    return CORVALA_TEST_SOURCE_DIR;
}
inline std::filesystem::path binary_dir() {
    return CORVALA_TEST_BINARY_DIR;
}

} // namespace test
