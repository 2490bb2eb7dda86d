#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

// The content-proxy client's own log: a threshold, a callback that receives finished lines, and a
// line builder that writes a message followed by key=value fields. The websocket transport keeps a
// threshold and callback of its own (quorl/websocket/client.h) but shares the rest.
namespace quorl {

enum class LogLevel : int {
    DEBUG = 0,
    INFO = 1,
    WARN = 2,
    ERROR = 3,
    FATAL = 4,
};

using LogHandler = std::function<void(LogLevel, const std::string&)>;

// "DEBUG", "INFO", "WARN", "ERROR", "FATAL"; "?" for any other value.
const char* log_level_name(LogLevel level) noexcept;

// The client's threshold (initially WARN): lines below it are never built.
void client_log_level(LogLevel level);
LogLevel log_level();
// The websocket transport's threshold (initially ERROR).
void websocket_log_level(LogLevel level);

// Installs the callback of the client and of the websocket transport; an empty function installs
// default_log_handler. The callback is called with the log lock held, from the client's threads:
// it must return quickly and must not call back into this log.
void log_handler(LogHandler handler);
// Passes a finished line to the callback when `level` reaches the threshold.
void log_message(LogLevel level, const std::string& text);
// One line on standard error: "2024-08-01T12:00:00.000Z INFO quorl: <text>".
void default_log_handler(LogLevel level, const std::string& text);

// Routes the protobuf runtime's messages into the client's callback (without the threshold).
void init_logging();

// Escapes what a server or a file sent before it goes into a line: control characters become
// \n, \r, \t or \xHH, and backslashes and double quotes get a backslash, so that no text can end a
// line early or fake a field.
std::string escape_log_text(std::string_view text);

namespace detail {

std::string format_log_value(std::string_view value);
inline std::string format_log_value(const std::string& value) {
    return format_log_value(std::string_view(value));
}
inline std::string format_log_value(const char* value) {
    return format_log_value(std::string_view(value));
}
inline std::string format_log_value(bool value) {
    return value ? "1" : "0";
}
template <typename T>
requires std::is_integral_v<T> std::string format_log_value(T value) {
    return std::to_string(value);
}
template <typename T>
std::string format_log_value(const std::optional<T>& value) {
    return value.has_value() ? format_log_value(*value) : std::string("<null>");
}

} // namespace detail

// A key=value field of a log line.
struct LogField {
    std::string_view key;
    std::string value;
};

// Text values are escaped and wrapped in double quotes when they hold a blank; numbers are
// decimal, booleans 1 or 0, an absent optional "<null>".
template <typename T>
LogField log_field(std::string_view key, const T& value) {
    return LogField{key, detail::format_log_value(value)};
}

// One line: text pieces are appended as they are, fields as " key=value". The line is handed to
// its sink when the record is destroyed, with the trailing field (the client's id) last.
class LogRecord {
public:
    using Sink = void (*)(LogLevel, const std::string&);

    LogRecord(LogLevel level, Sink sink) : m_level(level), m_sink(sink) {}
    ~LogRecord();

    LogRecord(const LogRecord&) = delete;
    LogRecord& operator=(const LogRecord&) = delete;

    LogRecord& operator<<(std::string_view text);
    LogRecord& operator<<(const LogField& field);
    LogRecord& trailing(const LogField& field);

private:
    LogLevel m_level;
    Sink m_sink;
    std::string m_message;
    std::string m_trailing;
};

// Whether a line of this level would reach the client's callback.
inline bool client_logs(LogLevel level) {
    return static_cast<int>(level) >= static_cast<int>(log_level());
}

namespace detail {

// Runs a thread body; an escaping exception is logged at FATAL with the thread's name and ends
// only that thread.
void run_logged(const char* name, const std::function<void()>& body);

} // namespace detail

} // namespace quorl
