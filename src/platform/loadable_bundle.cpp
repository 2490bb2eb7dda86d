/*
 * Opens framework folders at run time through dlopen and hands each newly opened library the
 * process's notification centres. create maps absolute paths into the system root and checks that
 * a folder exists there. load derives the executable's path, opens it once per object and passes
 * the handle to attach, which calls the library's attach function at most once per handle.
 * function_pointer loads first, then looks names up with dlsym. The system root override is
 * process-wide and kept under its own mutex.
 */
#include "platform/loadable_bundle.h"

#include <optional>
#include <set>
#include <system_error>

#include <dlfcn.h>

#include "platform/bundle_host.h"
#include "platform/detail/build_paths.h"
#include "platform/notification_center.h"

namespace platform {

namespace {

std::mutex root_mutex;
std::optional<std::filesystem::path> root_override;

// Handles whose bundle has been given the host already; the loader keeps every handle open.
std::mutex attached_mutex;
std::set<void*> attached_handles;

void attach(void* handle) {
    {
        std::lock_guard lock(attached_mutex);
        // dlopen of a library that is already open returns the same handle, so a second
        // LoadableBundle for it does not attach again.
        if (!attached_handles.insert(handle).second) {
            return;
        }
    }
    auto attach_function = reinterpret_cast<BundleAttachFunction>(dlsym(handle, bundle_attach_symbol));
    if (attach_function == nullptr) {
        return;
    }
    static const BundleHost host{
        1,
        &NotificationCenter::default_center(),
        &NotificationCenter::distributed_center(),
    };
    attach_function(&host);
}

} // namespace

LoadableBundle::LoadableBundle(std::filesystem::path location) : m_location(std::move(location)) {}

std::shared_ptr<LoadableBundle> LoadableBundle::create(const std::filesystem::path& path) {
    if (path.empty()) {
        return nullptr;
    }
    std::filesystem::path location = path;
    if (path.is_absolute()) {
        const auto root = system_root();
        if (!root.empty()) {
            // With root /build/sys, /System/Library/X.framework becomes
            // /build/sys/System/Library/X.framework.
            location = root / path.relative_path();
        }
    }
    std::error_code error;
    if (!std::filesystem::is_directory(location, error)) {
        return nullptr;
    }
    return std::make_shared<LoadableBundle>(std::move(location));
}

bool LoadableBundle::load() {
    std::lock_guard lock(m_mutex);
    if (m_handle != nullptr) {
        return true;
    }
    auto folder = m_location;
    if (!folder.has_filename()) {
        folder = folder.parent_path(); // a path given with a trailing separator
    }
    // For .../Foo.framework the executable is .../Foo.framework/Foo.
    const auto executable = folder / folder.stem();
    // RTLD_LOCAL keeps the bundle's names out of the program's; RTLD_NOW finds unresolved names at load.
    void* handle = dlopen(executable.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* message = dlerror();
        // The dlerror text is copied now because a later dl call may overwrite it.
        m_load_error = message != nullptr ? message : "The bundle's executable cannot be loaded";
        return false;
    }
    attach(handle);
    m_handle = handle;
    m_load_error.clear();
    return true;
}

std::string LoadableBundle::load_error() const {
    std::lock_guard lock(m_mutex);
    return m_load_error;
}

void* LoadableBundle::function_pointer(std::string_view name) {
    // load takes m_mutex itself, so it is called before the lock is taken here.
    if (!load()) {
        return nullptr;
    }
    const std::string symbol(name);
    std::lock_guard lock(m_mutex);
    return dlsym(m_handle, symbol.c_str());
}

std::filesystem::path LoadableBundle::system_root() {
    std::lock_guard lock(root_mutex);
    // An empty override counts as set, so absolute paths are used as they are; only no override at
    // all means the build tree's folder.
    return root_override ? *root_override : std::filesystem::path(detail::build_system_root);
}

void LoadableBundle::set_system_root(std::filesystem::path root) {
    std::lock_guard lock(root_mutex);
    root_override = std::move(root);
}

void LoadableBundle::reset_system_root() {
    std::lock_guard lock(root_mutex);
    root_override.reset();
}

} // namespace platform
