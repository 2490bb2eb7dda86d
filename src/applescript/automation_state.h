#pragma once

#include <cstdint>
#include <functional>

namespace nadrel::applescript {

// Whether this program may send Apple events to an application, as the system answers without ever
// asking the user.
enum class AutomationState : std::int32_t {
    Undetermined = 0,         // no usable answer
    NoScriptingInterface = 2, // the application is not scriptable (or not installed)
    ConsentRequired = 3,      // the user has not decided yet
    Permitted = 4,
    Denied = 5,
};

using AutomationCallback = std::function<void(AutomationState)>;

} // namespace nadrel::applescript
