/*
 * Writes each log line in one locked piece to standard error, which can be redirected into a
 * trimmed log file, and keeps outside text safe to show. A Logger gathers a line in its own buffer
 * and on destruction passes the message through printable_message, which escapes controls and cuts
 * overlong text. The quoted helpers cap outside text earlier with the same cut note. One mutex
 * serializes both the writes and the swaps of the output buffer.
 */
#include "util/logging.h"

#include <chrono>
#include <deque>
#include <fstream>
#include <iostream>

#include <date/date.h>

#include "util/string.h"

namespace logging {

std::string Logger::_prefix;
std::ostream& Logger::_ostream = std::cerr;

namespace {

// Standard error writes through this file's buffer once the log file is open. It is never
// destroyed: a detached thread may still log while static objects are torn down at exit.
std::ofstream*& log_file_stream() {
    static std::ofstream* stream = nullptr;
    return stream;
}

// Uses named escapes for line feed, carriage return and tab, and otherwise \x and two lower-case
// hex digits from the high and low nibble, e.g. 27 becomes "\x1b".
void append_escape(std::string& out, unsigned value) {
    static constexpr char digits[] = "0123456789abcdef";
    switch (value) {
    case '\n':
        out += "\\n";
        return;
    case '\r':
        out += "\\r";
        return;
    case '\t':
        out += "\\t";
        return;
    default:
        out += "\\x";
        out += digits[(value >> 4) & 0xF];
        out += digits[value & 0xF];
    }
}

void append_cut_note(std::ostream& out, std::size_t left_out) {
    out << "... [" << left_out << " more bytes]";
}

} // namespace

// The cut falls between characters; e.g. 500 bytes of ASCII print their first 300, then "... [200
// more bytes]".
std::ostream& operator<<(std::ostream& out, Quoted quoted) {
    const auto kept = util::string::utf8_prefix(quoted.text, quoted_max_bytes);
    out << kept;
    if (kept.size() < quoted.text.size()) {
        append_cut_note(out, quoted.text.size() - kept.size());
    }
    return out;
}

std::string quoted_text(std::string_view text) {
    std::ostringstream out;
    out << quoted(text);
    return std::move(out).str();
}

std::string printable_message(std::string_view message) {
    const auto kept = util::string::utf8_prefix(message, message_max_bytes);
    std::string out;
    out.reserve(kept.size());
    // Copies printable ASCII as is and classifies every other position by the UTF-8 sequence
    // starting there, so a whole valid character is copied and anything else is escaped byte by
    // byte.
    for (std::size_t i = 0; i < kept.size();) {
        const auto byte = static_cast<unsigned char>(kept[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            out += kept[i++];
            continue;
        }
        const auto length = util::string::utf8_sequence_length(kept.substr(i));
        if (length == 0 || length == 1) {
            // A C0 control, DEL, or a byte that starts no character.
            append_escape(out, byte);
            ++i;
        } else if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(kept[i + 1]) < 0xA0) {
            // A C1 control, which terminals obey as readily as an escape sequence.
            append_escape(out, static_cast<unsigned char>(kept[i + 1]));
            i += 2;
        } else {
            out.append(kept.substr(i, length));
            i += length;
        }
    }
    // The note counts bytes dropped from the original, e.g. a 20000-byte message keeps 16384 and
    // notes 3616 more.
    if (kept.size() < message.size()) {
        std::ostringstream note;
        append_cut_note(note, message.size() - kept.size());
        out += note.str();
    }
    return out;
}

const char* log_level_str(LogLevel level) noexcept {
    // Switching on the unsigned value sends any out-of-range level, negative ones included, to
    // "?".
    switch (static_cast<unsigned>(level)) {
    case 0:
        return "-";
    case 1:
        return "DEBUG";
    case 2:
        return "INFO";
    case 3:
        return "WARNING";
    case 4:
        return "ERROR";
    case 5:
        return "FATAL";
    default:
        return "?";
    }
}

void cleanup_log_file(const std::filesystem::path& path, unsigned line_limit) {
    std::deque<std::string> lines;
    {
        // A log that exists but cannot be read is left as it is: better a long log than a lost one.
        std::error_code ec;
        const bool missing =
            std::filesystem::status(path, ec).type() == std::filesystem::file_type::not_found;
        if (ec && !missing) {
            return;
        }
        std::ifstream in(path, std::ios::binary);
        if (!in.is_open() && !missing) {
            return;
        }
        std::string line;
        while (std::getline(in, line)) {
            lines.push_back(std::move(line));
            if (lines.size() > line_limit) {
                lines.pop_front();
            }
        }
        if (in.bad()) {
            return;
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const auto& kept : lines) {
        out << kept << '\n';
        out.flush();
    }
    out.flush();
}

Logger::Logger(LogLevel level) {
    if (!_prefix.empty()) {
        m_stream << _prefix << ' ';
    }
    const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    m_stream << date::format("%FT%TZ", now) << ' ';
    if (level != LogLevel::None) {
        m_stream << log_level_str(level) << ' ';
    }
    // Records where the message starts, so the destructor escapes only what was streamed in and
    // leaves the prefix, time stamp and level as written.
    m_head = static_cast<std::size_t>(m_stream.tellp());
}

Logger::~Logger() {
    try {
        const std::string text = std::move(m_stream).str();
        const std::string_view head = std::string_view(text).substr(0, m_head);
        std::string line = std::string(head) + printable_message(std::string_view(text).substr(head.size()));
        line += '\n';
        std::lock_guard lock(output_mutex());
        _ostream.write(line.data(), static_cast<std::streamsize>(line.size()));
        _ostream.flush();
    } catch (...) {
        // A log line that cannot be written is dropped; logging must never throw.
    }
}

void Logger::open_log_file(const std::filesystem::path& path, unsigned line_limit) {
    std::lock_guard lock(output_mutex());
    // Closes the previous file first so that the trim rewrites a file no longer held open; the
    // stream object is reused, and clear() drops any fail state left by an earlier open.
    auto*& stream = log_file_stream();
    if (stream != nullptr) {
        stream->flush();
        stream->close();
    }
    _ostream.flush();
    cleanup_log_file(path, line_limit);
    if (stream == nullptr) {
        stream = new std::ofstream();
    }
    stream->clear();
    stream->open(path, std::ios::binary | std::ios::app);
    // _ostream refers to std::cerr, so swapping its buffer sends every later write to standard
    // error into the file.
    _ostream.rdbuf(stream->rdbuf());
}

std::mutex& Logger::output_mutex() noexcept {
    static std::mutex mutex;
    return mutex;
}

} // namespace logging
