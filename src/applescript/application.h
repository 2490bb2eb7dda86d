#pragma once

#include <memory>
#include <optional>
#include <string>

#include "applescript/automation_state.h"
#include "platform/scripting_bridge.h"

namespace nadrel::applescript {

namespace detail {

// What stays fixed for an application's life: its bundle identifier and its scripting object (none when
// no scriptable application has that identifier). Shared by every copy of an Application.
struct OpaqueApplicationHandle {
    std::string bundle_identifier;
    std::shared_ptr<platform::scripting::Application> application;
};

} // namespace detail

template <typename Handle>
class IApplication {
public:
    virtual ~IApplication() = default;

    virtual const std::shared_ptr<Handle>& handle() = 0;
    virtual const std::shared_ptr<Handle>& handle() const = 0;
    virtual const std::string& bundle_id() const = 0;
    // The executable name from the application's bundle, when one is known.
    virtual std::optional<std::string> name() const = 0;
    virtual bool scripting_interface_available() const = 0;
    virtual bool running() const = 0;
    // Starts one permission check and returns at once. The callback is called exactly once with the
    // answer: before this returns, on the calling thread, when the application is not scriptable or has
    // no identifier; otherwise later on a thread of the application's own check queue.
    virtual void automatable(AutomationCallback callback) const = 0;
};

using ApplicationInterface = IApplication<detail::OpaqueApplicationHandle>;

// A scriptable application named by its bundle identifier. Takes no lock: one thread at a time, or
// wrap it (the origins use a lock-guarded wrapper). Copies share the handle.
class Application : public ApplicationInterface {
public:
    // Never fails: an identifier that no scriptable application has gives an application without a
    // scripting interface.
    explicit Application(std::string bundle_id);

    const std::shared_ptr<detail::OpaqueApplicationHandle>& handle() override { return m_handle; }
    const std::shared_ptr<detail::OpaqueApplicationHandle>& handle() const override { return m_handle; }
    const std::string& bundle_id() const override { return m_bundle_id; }
    // Looked up until one lookup succeeds, then kept.
    std::optional<std::string> name() const override;
    bool scripting_interface_available() const override;
    bool running() const override;
    void automatable(AutomationCallback callback) const override;

private:
    std::string m_bundle_id;
    std::shared_ptr<detail::OpaqueApplicationHandle> m_handle;
    mutable std::optional<std::string> m_name;
};

} // namespace nadrel::applescript
