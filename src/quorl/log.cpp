/*
 * Keeps the client's log state, an atomic threshold and a replaceable callback guarded by one
 * mutex, and turns finished lines into calls of that callback. LogRecord collects a message and
 * its fields and hands the line to its sink when destroyed; log_message is the usual sink and
 * applies the threshold under the lock. init_logging routes protobuf messages through
 * protobuf_bridge, which maps their level and skips the threshold. escape_log_text and
 * format_log_value keep foreign text from breaking a line's layout.
 */
#include "quorl/log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>

#include <date/date.h>
#include <google/protobuf/stubs/logging.h>

#include "quorl/websocket/client.h"
#include "util/logging.h"

namespace quorl {

namespace {

std::mutex& log_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::atomic<LogLevel> threshold{LogLevel::WARN};

LogHandler& callback() {
    static LogHandler handler = default_log_handler; // guarded by log_mutex()
    return handler;
}

// Escapes the message and adds [file:line] only for a non-empty file name; a level outside the
// switch stays WARN. The callback is copied under the lock and called after the lock is released,
// unlike in log_message.
void protobuf_bridge(google::protobuf::LogLevel level, const char* filename, int line,
                     const std::string& message) {
    std::string text = "protobuf: " + escape_log_text(message);
    if (filename != nullptr && *filename != '\0') {
        text += " [" + std::string(filename) + ":" + std::to_string(line) + "]";
    }
    LogLevel mapped = LogLevel::WARN;
    switch (level) {
    case google::protobuf::LOGLEVEL_INFO:
        mapped = LogLevel::INFO;
        break;
    case google::protobuf::LOGLEVEL_WARNING:
        mapped = LogLevel::WARN;
        break;
    case google::protobuf::LOGLEVEL_ERROR:
    case google::protobuf::LOGLEVEL_FATAL:
        mapped = LogLevel::ERROR;
        break;
    }
    LogHandler copy;
    {
        std::lock_guard lock(log_mutex());
        copy = callback();
    }
    if (copy) {
        copy(mapped, text);
    }
}

} // namespace

const char* log_level_name(LogLevel level) noexcept {
    switch (level) {
    case LogLevel::DEBUG:
        return "DEBUG";
    case LogLevel::INFO:
        return "INFO";
    case LogLevel::WARN:
        return "WARN";
    case LogLevel::ERROR:
        return "ERROR";
    case LogLevel::FATAL:
        return "FATAL";
    }
    return "?";
}

void client_log_level(LogLevel level) {
    std::lock_guard lock(log_mutex());
    threshold.store(level);
}

LogLevel log_level() {
    return threshold.load();
}

void websocket_log_level(LogLevel level) {
    websocket::log_level(level);
}

// The websocket transport gets the handler as given; an empty one becomes default_log_handler on
// both sides.
void log_handler(LogHandler handler) {
    websocket::log_handler(handler);
    std::lock_guard lock(log_mutex());
    callback() = handler ? std::move(handler) : LogHandler(default_log_handler);
}

// Holding the lock across the call keeps log_handler from replacing the callback mid-call; the
// mutex is not recursive, so a callback that logs here again would deadlock.
void log_message(LogLevel level, const std::string& text) {
    std::lock_guard lock(log_mutex());
    if (callback() && static_cast<int>(level) >= static_cast<int>(threshold.load())) {
        callback()(level, text);
    }
}

// The time is cut to milliseconds first, so %T prints seconds with three decimals.
void default_log_handler(LogLevel level, const std::string& text) {
    const auto now =
        std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    const std::string line =
        date::format("%FT%TZ", now) + " " + log_level_name(level) + " quorl: " + text + "\n";
    // The program's log lock keeps this line whole among the program's own lines.
    std::lock_guard lock(logging::Logger::output_mutex());
    std::cerr << line;
    std::cerr.flush();
}

void init_logging() {
    google::protobuf::SetLogHandler(protobuf_bridge);
}

// Works byte by byte: a byte of 0x80 or above is copied unchanged, and only bytes below 0x20 and
// 0x7f become \xHH. For example byte 0x1b becomes \x1b, from hex[1] and hex[0xb].
std::string escape_log_text(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\n':
            result += "\\n";
            break;
        case '\r':
            result += "\\r";
            break;
        case '\t':
            result += "\\t";
            break;
        case '\\':
        case '"':
            result += '\\';
            result += c;
            break;
        default:
            if (byte < 0x20 || byte == 0x7f) {
                result += "\\x";
                result += hex[byte >> 4];
                result += hex[byte & 0xf];
            } else {
                result += c;
            }
        }
    }
    return result;
}

// A record without a sink writes nothing. Trailing fields go last, after one blank when a message
// precedes them: field a=1 with trailing id=7 gives "a=1 id=7".
LogRecord::~LogRecord() {
    if (m_sink == nullptr) {
        return;
    }
    if (!m_trailing.empty()) {
        if (!m_message.empty()) {
            m_message += ' ';
        }
        m_message += m_trailing;
    }
    try {
        m_sink(m_level, m_message);
    } catch (...) {
        // A log callback that throws loses its line, never the caller's work.
    }
}

LogRecord& LogRecord::operator<<(std::string_view text) {
    m_message += text;
    return *this;
}

// The blank goes only between pieces, so a line that starts with a field has no leading blank;
// text pieces get no blank at all.
LogRecord& LogRecord::operator<<(const LogField& field) {
    if (!m_message.empty()) {
        m_message += ' ';
    }
    m_message.append(field.key).append("=").append(field.value);
    return *this;
}

LogRecord& LogRecord::trailing(const LogField& field) {
    m_trailing.append(field.key).append("=").append(field.value);
    return *this;
}

namespace detail {

// Only a blank triggers the quotes, since tabs and newlines are already escaped: a b becomes "a
// b".
std::string format_log_value(std::string_view value) {
    std::string escaped = escape_log_text(value);
    if (escaped.find(' ') != std::string::npos) {
        return "\"" + escaped + "\"";
    }
    return escaped;
}

// Exceptions not derived from std::exception are reported without detail; log_message as the sink
// checks the threshold again under the lock.
void run_logged(const char* name, const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        if (client_logs(LogLevel::FATAL)) {
            LogRecord(LogLevel::FATAL, log_message) << name << ": " << escape_log_text(e.what());
        }
    } catch (...) {
        if (client_logs(LogLevel::FATAL)) {
            LogRecord(LogLevel::FATAL, log_message) << name << ": unknown exception";
        }
    }
}

} // namespace detail

} // namespace quorl
