#include "util/logging.h"

#include <chrono>
#include <deque>
#include <fstream>
#include <iostream>

#include <date/date.h>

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

} // namespace

const char* log_level_str(LogLevel level) noexcept {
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
}

Logger::~Logger() {
    try {
        m_stream << '\n';
        const std::string line = std::move(m_stream).str();
        std::lock_guard lock(output_mutex());
        _ostream.write(line.data(), static_cast<std::streamsize>(line.size()));
        _ostream.flush();
    } catch (...) {
        // A log line that cannot be written is dropped; logging must never throw.
    }
}

void Logger::open_log_file(const std::filesystem::path& path, unsigned line_limit) {
    std::lock_guard lock(output_mutex());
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
    _ostream.rdbuf(stream->rdbuf());
}

std::mutex& Logger::output_mutex() noexcept {
    static std::mutex mutex;
    return mutex;
}

} // namespace logging
