#pragma once

// Where the build tree keeps the program's bundle folders and the stand-in system folders. The values
// come from the build (src/platform/CMakeLists.txt); include this only in the layer's own sources.
namespace platform::detail {

inline constexpr const char* build_bundle_resources_dir = CORVALA_PLATFORM_BUNDLE_RESOURCES_DIR;
inline constexpr const char* build_bundle_frameworks_dir = CORVALA_PLATFORM_BUNDLE_FRAMEWORKS_DIR;
inline constexpr const char* build_system_root = CORVALA_PLATFORM_SYSTEM_ROOT;
inline constexpr const char* build_incomplete_system_root = CORVALA_PLATFORM_INCOMPLETE_SYSTEM_ROOT;

} // namespace platform::detail
