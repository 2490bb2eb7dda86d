/*
 * Captures the content-proxy library's log while the object lives, storing each line under a mutex
 * so that tests can count or wait for fragments. On destruction it removes the handler and
 * restores the WARN and ERROR thresholds.
 */
#include "support/quorl/quorl_log.h"

namespace test::quorl {

QuorlLog::QuorlLog() {
    ::quorl::log_handler([this](::quorl::LogLevel level, const std::string& text) {
        std::lock_guard lock(m_mutex);
        m_lines.push_back({level, text});
    });
    ::quorl::client_log_level(::quorl::LogLevel::DEBUG);
    ::quorl::websocket_log_level(::quorl::LogLevel::DEBUG);
}

// The handler is cleared first, so the lambda that captures `this` is not called after
// destruction.
QuorlLog::~QuorlLog() {
    ::quorl::log_handler(nullptr);
    ::quorl::client_log_level(::quorl::LogLevel::WARN);
    ::quorl::websocket_log_level(::quorl::LogLevel::ERROR);
}

std::vector<QuorlLog::Line> QuorlLog::lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

std::vector<std::string> QuorlLog::matching(const std::string& fragment) const {
    std::vector<std::string> result;
    // lines() returns a copy taken under the lock, so the scan needs no lock of its own.
    for (const auto& line : lines()) {
        if (line.text.find(fragment) != std::string::npos) {
            result.push_back(line.text);
        }
    }
    return result;
}

int QuorlLog::count(const std::string& fragment) const {
    return static_cast<int>(matching(fragment).size());
}

bool QuorlLog::wait_for(const std::string& fragment, std::chrono::milliseconds timeout) const {
    return wait_for_count(fragment, 1, timeout);
}

bool QuorlLog::wait_for_count(const std::string& fragment, int n, std::chrono::milliseconds timeout) const {
    // The condition recounts matching lines on every check.
    return wait_until([&] { return count(fragment) >= n; }, timeout);
}

} // namespace test::quorl
