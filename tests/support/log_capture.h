#pragma once

#include <chrono>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "support/wait.h"

namespace test {

// Captures every log line (and anything else written to standard error) while it lives.
// Writers are serialised with the log's own lock, so capturing races nothing.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const;
    std::vector<std::string> lines() const;
    bool contains(const std::string& fragment) const;
    // Number of lines that contain `fragment`.
    int count(const std::string& fragment) const;
    bool wait_for(const std::string& fragment, std::chrono::milliseconds timeout = default_timeout) const;
    void clear();

private:
    std::stringbuf m_buffer;
    std::streambuf* m_previous = nullptr;
};

} // namespace test
