/*
 * Redirects std::cerr into an in-memory buffer for the capture's lifetime, taking the logger's
 * output mutex for every swap, read and clear so that none of them interleaves with a log write.
 * Queries work on a snapshot of the buffer's text.
 */
#include "support/log_capture.h"

#include <iostream>
#include <mutex>

#include "util/logging.h"

namespace test {

LogCapture::LogCapture() {
    std::lock_guard lock(logging::Logger::output_mutex());
    // The previous buffer is kept for the destructor to restore, so captures that nest must end in
    // reverse order.
    m_previous = std::cerr.rdbuf(&m_buffer);
}

LogCapture::~LogCapture() {
    std::lock_guard lock(logging::Logger::output_mutex());
    std::cerr.rdbuf(m_previous);
}

std::string LogCapture::text() const {
    std::lock_guard lock(logging::Logger::output_mutex());
    return m_buffer.str();
}

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> result;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

bool LogCapture::contains(const std::string& fragment) const {
    return text().find(fragment) != std::string::npos;
}

// Lines are counted, not occurrences: a fragment twice on one line counts once.
int LogCapture::count(const std::string& fragment) const {
    int n = 0;
    for (const auto& line : lines()) {
        if (line.find(fragment) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

bool LogCapture::wait_for(const std::string& fragment, std::chrono::milliseconds timeout) const {
    // Polls contains() through wait_until(), taking a fresh snapshot each time.
    return wait_until([&] { return contains(fragment); }, timeout);
}

void LogCapture::clear() {
    std::lock_guard lock(logging::Logger::output_mutex());
    m_buffer.str({});
}

} // namespace test
