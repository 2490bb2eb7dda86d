#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/scripting_bridge.h"

// The scriptable applications of this machine, as tests and demos set them up: which are installed,
// their property values, and how they answer the automation-permission check. Any thread.
//
// Paths are written as four-character codes joined by slashes, an element's index in brackets after
// its element array's code: "pTrk/pnam", "pTrk/cArt[0]/pRaw". Codes may contain blanks ("PNG ").
namespace platform::scripting::simulation {

class SimulatedApplication {
public:
    explicit SimulatedApplication(std::shared_ptr<detail::ApplicationState> state);

    const std::string& bundle_identifier() const;

    // Sets the value at `path`, making the objects and elements on the way (an element array grows to
    // hold the index). Throws std::invalid_argument for a malformed path.
    void set(std::string_view path, Object value);
    // Removes the object at `path` and everything below it; false when there was none.
    bool remove(std::string_view path);
    void clear();

    // Puts the application in the workspace's list of running applications under that process id
    // (posting the launch notification), or takes it out (posting the termination notification).
    void launch(std::int32_t process_identifier);
    void terminate();

    // How the permission check answers (see apple_events.h) and after how long. A delay of
    // `never` answers only once the permission is set again, or the application is uninstalled; a new
    // setting applies to checks already waiting, counted from their start. By default the user has
    // not decided (event_would_require_user_consent), answered at once.
    static constexpr std::chrono::milliseconds never = std::chrono::milliseconds::max();
    void set_automation_permission(std::int32_t status, std::chrono::milliseconds delay = {});

    // Called at the start of every `get` of this application, with the path read and the number of
    // reads of that path so far (this one included), before the value is looked up, on the reading
    // thread and without any lock held: a hook may change values so that the read sees the change.
    using GetHook = std::function<void(const std::string& path, int read_number)>;
    void on_get(GetHook hook);

    int get_count(std::string_view path) const;
    int permission_check_count() const;
    // The most checks of this application that were ever waiting for their answer at the same time.
    int max_concurrent_permission_checks() const;

private:
    std::shared_ptr<detail::ApplicationState> m_state;
};

// Installs a scriptable application (replacing one with the same identifier, whose handles then answer
// nothing). With an executable name, the bundle of that identifier becomes known with that name (see
// bundle.h) and launches list it under that name.
std::shared_ptr<SimulatedApplication> install(std::string bundle_identifier,
                                              std::optional<std::string> executable_name = std::nullopt);
void uninstall(std::string_view bundle_identifier);
// Uninstalls every application.
void reset();

} // namespace platform::scripting::simulation
