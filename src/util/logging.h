#pragma once

#include <filesystem>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>

namespace logging {

enum class LogLevel : int {
    None = 0,
    Debug = 1,
    Info = 2,
    Warning = 3,
    Error = 4,
    Fatal = 5,
};

// "-", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL"; "?" for anything else.
const char* log_level_str(LogLevel level) noexcept;

// Rewrites the file so that it keeps only its last `line_limit` lines. A file that exists but
// cannot be read is left alone; a missing one is created empty.
void cleanup_log_file(const std::filesystem::path& path, unsigned line_limit);

// One log line. The constructor writes the time stamp and the level; the message is streamed in;
// the destructor writes the finished line to standard error in one piece and flushes it. Any
// thread may log at any time: lines never interleave.
class Logger {
public:
    explicit Logger(LogLevel level);
    ~Logger();

    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    template <typename T>
    Logger& operator<<(const T& value) {
        m_stream << value;
        return *this;
    }

    // Trims the file at `path` to its last `line_limit` lines, then appends every later line (and
    // everything else written to standard error) to it. Main thread, at start-up.
    static void open_log_file(const std::filesystem::path& path, unsigned line_limit);

    // Held around every write to standard error and around replacing its buffer, so that a test
    // can capture the log without racing the writers.
    static std::mutex& output_mutex() noexcept;

private:
    std::ostringstream m_stream;

    static std::string _prefix;
    static std::ostream& _ostream;
};

inline Logger debug() {
    return Logger(LogLevel::Debug);
}
inline Logger info() {
    return Logger(LogLevel::Info);
}
inline Logger warning() {
    return Logger(LogLevel::Warning);
}
inline Logger error() {
    return Logger(LogLevel::Error);
}
inline Logger fatal() {
    return Logger(LogLevel::Fatal);
}

} // namespace logging
