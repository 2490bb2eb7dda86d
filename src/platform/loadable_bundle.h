#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {

// A code bundle (a framework) opened by its path at run time, and its functions looked up by name.
//
// A bundle is a folder "<Name>.framework" (any extension) whose executable is the file "<Name>" inside
// it. Absolute paths are taken inside the system root, the folder that stands for the system's disk, so
// that the system's own framework paths find the stand-in frameworks of the build. Any thread.
class LoadableBundle {
public:
    // The bundle at `path`, or null when no folder exists there. The executable is not loaded yet.
    static std::shared_ptr<LoadableBundle> create(const std::filesystem::path& path);

    // Loads the executable (once; it then stays loaded for the life of the process). False when it
    // cannot be loaded; `load_error` then says why.
    bool load();
    std::string load_error() const;

    // The address of the function `name` that the executable exports, loading it first; null when the
    // executable cannot be loaded or exports no such name.
    void* function_pointer(std::string_view name);

    template <typename Function>
    Function function(std::string_view name) {
        return reinterpret_cast<Function>(function_pointer(name));
    }

    // The folder as it was found on disk, inside the system root.
    const std::filesystem::path& location() const { return m_location; }

    // The folder that absolute bundle paths are resolved in; by default the build tree's stand-in system
    // folder. An empty path resolves absolute paths as they are; `reset_system_root` restores the default.
    static std::filesystem::path system_root();
    static void set_system_root(std::filesystem::path root);
    static void reset_system_root();

    explicit LoadableBundle(std::filesystem::path location);

private:
    const std::filesystem::path m_location;
    mutable std::mutex m_mutex;
    void* m_handle = nullptr;
    std::string m_load_error;
};

} // namespace platform
