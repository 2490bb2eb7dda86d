#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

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

// Text from outside the program (a title, a player's or a server's words) as a log line quotes it:
// its first `quoted_max_bytes` bytes, cut between characters, then a note of how many bytes were
// left out, so that what others send cannot blow up the log. The program's own words are streamed
// as they are. Stream the result into a line before the quoted text ends.
inline constexpr std::size_t quoted_max_bytes = 300;
struct Quoted {
    std::string_view text;
};
inline Quoted quoted(std::string_view text) noexcept {
    return Quoted{text};
}
std::ostream& operator<<(std::ostream& out, Quoted quoted);
// The same as a string, for texts that are composed before they are logged.
std::string quoted_text(std::string_view text);

// The longest message a line keeps, should a quote have escaped `quoted`; far above anything the
// program says in its own words.
inline constexpr std::size_t message_max_bytes = 16384;

// The message as a line shows it: control characters (line breaks included, the line's own end
// excepted) and bytes that are no UTF-8 written as visible escapes ("\x1b", "\n"), so that a
// line stays one line and reading the log in a terminal runs nothing; cut after
// `message_max_bytes` with the same note as `quoted`.
std::string printable_message(std::string_view message);

// One log line. The constructor writes the time stamp and the level; the message is streamed in;
// the destructor writes the finished line, made printable, to standard error in one piece and
// flushes it. Any thread may log at any time: lines never interleave.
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
    std::size_t m_head = 0; // where the message begins, after the time stamp and the level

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
