#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "quorl/log.h"
#include "support/wait.h"

namespace test::quorl {

// Records every line of the content-proxy log (client and transport, from DEBUG up) while it lives;
// restores the default handler and thresholds afterwards.
class QuorlLog {
public:
    struct Line {
        ::quorl::LogLevel level;
        std::string text;
    };

    QuorlLog();
    ~QuorlLog();
    QuorlLog(const QuorlLog&) = delete;
    QuorlLog& operator=(const QuorlLog&) = delete;

    std::vector<Line> lines() const;
    // Lines that contain `fragment`.
    std::vector<std::string> matching(const std::string& fragment) const;
    int count(const std::string& fragment) const;
    bool wait_for(const std::string& fragment, std::chrono::milliseconds timeout = default_timeout) const;
    bool wait_for_count(const std::string& fragment, int count,
                        std::chrono::milliseconds timeout = default_timeout) const;

private:
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

} // namespace test::quorl
