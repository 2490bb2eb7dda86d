#pragma once

#include <mutex>
#include <string>

#include "applescript/application.h"

namespace definitions::origins::applescript::detail {

// An Application whose name, availability, running state and permission checks may be asked from any
// thread. The handle and the identifier never change, so they are handed out without the lock, and
// property reads, which use only the handle, take no lock either.
class ThreadSafeApplication final : public nadrel::applescript::ApplicationInterface {
public:
    explicit ThreadSafeApplication(std::string bundle_id) : m_application(std::move(bundle_id)) {}

    const std::shared_ptr<nadrel::applescript::detail::OpaqueApplicationHandle>& handle() override {
        return m_application.handle();
    }
    const std::shared_ptr<nadrel::applescript::detail::OpaqueApplicationHandle>& handle() const override {
        return m_application.handle();
    }
    const std::string& bundle_id() const override { return m_application.bundle_id(); }

    std::optional<std::string> name() const override {
        std::lock_guard lock(m_mutex);
        return m_application.name();
    }
    bool scripting_interface_available() const override {
        std::lock_guard lock(m_mutex);
        return m_application.scripting_interface_available();
    }
    bool running() const override {
        std::lock_guard lock(m_mutex);
        return m_application.running();
    }
    // Holds the lock only while the check is started. The answers given at once depend only on the
    // handle and are given without the lock, so the callback may take locks that are held around calls
    // into this application.
    void automatable(nadrel::applescript::AutomationCallback callback) const override {
        const auto& handle = m_application.handle();
        if (!handle->application || handle->bundle_identifier.empty()) {
            m_application.automatable(std::move(callback));
            return;
        }
        std::lock_guard lock(m_mutex);
        m_application.automatable(std::move(callback));
    }

private:
    nadrel::applescript::Application m_application;
    mutable std::mutex m_mutex;
};

} // namespace definitions::origins::applescript::detail
