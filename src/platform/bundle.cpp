/*
 * Locates the program's resource and private framework folders, and keeps a table of other
 * applications' executable names by bundle identifier. Each folder getter first checks its
 * override under the shared mutex. Without one, it falls back to a default that is worked out once
 * per process from the executable's location. The setters only write the override, so a new
 * override wins at the next call and an empty one brings back the cached default. The application
 * table is guarded by the same mutex.
 */
#include "platform/bundle.h"

#include <map>
#include <mutex>
#include <system_error>

#include "platform/detail/build_paths.h"

namespace platform::bundle {

namespace {

std::mutex mutex;
std::filesystem::path resources_override;
std::filesystem::path frameworks_override;
// std::less<> lets find take a string_view without building a std::string first.
std::map<std::string, std::string, std::less<>> applications;

std::filesystem::path executable_directory() {
    std::error_code error;
    // Reads the Linux /proc link to the running executable; on failure the empty path sends
    // default_folder straight to the build tree.
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : executable.parent_path();
}

std::filesystem::path default_folder(const char* sibling, const char* build_tree_folder) {
    const auto directory = executable_directory();
    if (!directory.empty()) {
        // For an executable at /opt/app/bin/prog this is /opt/app/Resources; an error from
        // is_directory counts as absent.
        auto beside = directory.parent_path() / sibling;
        std::error_code error;
        if (std::filesystem::is_directory(beside, error)) {
            return beside;
        }
    }
    return build_tree_folder;
}

} // namespace

std::filesystem::path resources_path() {
    {
        std::lock_guard lock(mutex);
        if (!resources_override.empty()) {
            return resources_override;
        }
    }
    // Worked out by the first call that finds no override and kept for the life of the process, so
    // a folder that appears later is not seen.
    static const auto folder = default_folder("Resources", detail::build_bundle_resources_dir);
    return folder;
}

std::filesystem::path private_frameworks_path() {
    {
        std::lock_guard lock(mutex);
        if (!frameworks_override.empty()) {
            return frameworks_override;
        }
    }
    static const auto folder = default_folder("Frameworks", detail::build_bundle_frameworks_dir);
    return folder;
}

void set_resources_path(std::filesystem::path path) {
    std::lock_guard lock(mutex);
    resources_override = std::move(path);
}

void set_private_frameworks_path(std::filesystem::path path) {
    std::lock_guard lock(mutex);
    frameworks_override = std::move(path);
}

std::optional<std::filesystem::path> path_for_resource(std::string_view name, std::string_view type) {
    if (name.empty()) {
        return std::nullopt;
    }
    std::string file(name);
    if (!type.empty()) {
        file.append(".").append(type);
    }
    auto path = resources_path() / file;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        return std::nullopt;
    }
    return path;
}

void register_application(std::string bundle_identifier, std::string executable_name) {
    std::lock_guard lock(mutex);
    applications.insert_or_assign(std::move(bundle_identifier), std::move(executable_name));
}

void unregister_application(std::string_view bundle_identifier) {
    std::lock_guard lock(mutex);
    if (auto it = applications.find(bundle_identifier); it != applications.end()) {
        applications.erase(it);
    }
}

std::optional<std::string> executable_name(std::string_view bundle_identifier) {
    std::lock_guard lock(mutex);
    auto it = applications.find(bundle_identifier);
    if (it == applications.end()) {
        return std::nullopt;
    }
    return it->second;
}

} // namespace platform::bundle
