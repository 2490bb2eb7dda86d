/*
 * Looks up the control object of the framework at framework_path, resolved under the current
 * system root; null when the folder, the library or its control symbol is missing or cannot be
 * loaded.
 */
#include "platform/mediaremote.h"

#include <string>

#include "platform/detail/build_paths.h"
#include "platform/loadable_bundle.h"

namespace platform::mediaremote {

Control* control() {
    auto bundle = LoadableBundle::create(std::string(framework_path));
    if (bundle == nullptr) {
        return nullptr;
    }
    auto get_control = bundle->function<Control* (*)()>(control_symbol);
    return get_control != nullptr ? get_control() : nullptr;
}

std::filesystem::path incomplete_system_root() {
    return detail::build_incomplete_system_root;
}

} // namespace platform::mediaremote
