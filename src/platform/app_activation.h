#pragma once

// Stand-in for the application's activation and process type. A Mac application can be the active
// one and can switch between a menu-bar agent and a regular application with a Dock icon; Linux has
// neither a Dock nor a way to give up activation, so those calls only record what was asked, and
// activation asks the window system to activate the application's visible windows.
namespace platform::app_activation {

enum class ProcessType {
    // No Dock icon, menu-bar only: how the application starts.
    UiElement,
    // Dock icon and menu bar, while one of its windows is open.
    Foreground,
};

// Main thread. Without a GUI application object they do nothing.
void activate();
void deactivate();
// True when a window of this application has the input focus. Main thread.
bool is_active();

// Main thread.
void transform_process(ProcessType type);
ProcessType process_type();

} // namespace platform::app_activation
