/*
 * Checks the logger. Each line is a UTC time stamp with milliseconds, a level word and the
 * message. Lines from many threads stay whole. The log file is trimmed to its last lines when
 * opened and then appended to, and outside text is escaped and cut. test::LogCapture collects what
 * the logger writes, and TempDir gives each case its own file.
 */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <date/date.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/logging.h"

namespace {

// Year, month, day, T, hours, minutes, seconds, three digits of milliseconds and a closing Z.
const std::string time_pattern = R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)";

// Makes the local time zone differ from UTC, so that a time stamp in local time shows.
class LocalTimeZone {
public:
    // Saves any previous TZ so the destructor can put it back. tzset makes the C library reread TZ
    // at once.
    explicit LocalTimeZone(const char* zone) {
        if (const char* previous = std::getenv("TZ")) {
            m_previous = previous;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~LocalTimeZone() {
        if (m_previous) {
            ::setenv("TZ", m_previous->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    std::optional<std::string> m_previous;
};

TEST(Logging, LineIsUtcTimeWithMillisecondsLevelAndMessage) {
    using namespace std::chrono;
    // POSIX TZ string five and a half hours ahead of UTC, so a stamp written in local time would
    // show.
    const LocalTimeZone zone("XST-05:30");
    test::LogCapture log;
    // Both bounds are floored to milliseconds like the stamp, so a stamp taken between them cannot
    // fall outside.
    const auto before = floor<milliseconds>(system_clock::now());
    logging::Logger(logging::LogLevel::Warning) << "Pipeline: " << 42;
    const auto after = floor<milliseconds>(system_clock::now());
    // Level None writes no level word.
    logging::Logger(logging::LogLevel::None) << "bare";
    // An out-of-range level writes "?".
    logging::Logger(static_cast<logging::LogLevel>(6)) << "odd";

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(time_pattern + " WARNING Pipeline: 42"))) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(time_pattern + " bare"))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(time_pattern + R"( \? odd)"))) << lines[2];

    std::istringstream stamp(lines[0].substr(0, lines[0].find(' ')));
    date::sys_time<milliseconds> logged;
    // Parses the stamp as UTC. A local-time stamp would sit 5:30 outside the bounds.
    stamp >> date::parse("%FT%TZ", logged);
    ASSERT_FALSE(stamp.fail()) << lines[0];
    EXPECT_LE(before, logged) << lines[0];
    EXPECT_LE(logged, after) << lines[0];
}

TEST(Logging, LevelTexts) {
    using logging::LogLevel;
    EXPECT_STREQ(logging::log_level_str(LogLevel::None), "-");
    EXPECT_STREQ(logging::log_level_str(LogLevel::Debug), "DEBUG");
    EXPECT_STREQ(logging::log_level_str(LogLevel::Info), "INFO");
    EXPECT_STREQ(logging::log_level_str(LogLevel::Warning), "WARNING");
    EXPECT_STREQ(logging::log_level_str(LogLevel::Error), "ERROR");
    EXPECT_STREQ(logging::log_level_str(LogLevel::Fatal), "FATAL");
    // Unlike the log line, the text for None is "-". Any unknown value gives "?".
    EXPECT_STREQ(logging::log_level_str(static_cast<LogLevel>(-1)), "?");
}

// Eight threads write 200 lines each, 1600 in all. Any interleaving would break the whole-line
// regex or the count.
TEST(Logging, ConcurrentLinesNeverInterleave) {
    test::LogCapture log;
    constexpr int threads = 8;
    constexpr int per_thread = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < per_thread; ++i) {
                logging::info() << "writer " << t << " line " << i << " " << std::string(64, 'x');
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    const std::regex whole(time_pattern + R"( INFO writer \d+ line \d+ x{64})");
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(threads * per_thread));
    for (const auto& line : lines) {
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
    }
}

// With final_newline false, the last line ends without '\n'.
std::string numbered_lines(int from, int to, bool final_newline = true) {
    std::string text;
    for (int i = from; i <= to; ++i) {
        text += "line " + std::to_string(i);
        if (i < to || final_newline) {
            text += '\n';
        }
    }
    return text;
}

TEST(Logging, CleanupKeepsTheLastLines) {
    struct Case {
        std::string name;
        std::optional<std::string> content;
        unsigned limit;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"shorter file only gains its final newline", numbered_lines(1, 10, false), 256,
         numbered_lines(1, 10)},
        {"longer file keeps its tail", numbered_lines(1, 300), 256, numbered_lines(45, 300)},
        {"limit zero empties", numbered_lines(1, 3), 0, ""},
        {"empty file stays empty", std::string(), 256, ""},
        {"missing file is created empty", std::nullopt, 256, ""},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const auto path = dir / "presence.log";
        if (c.content) {
            dir.write("presence.log", *c.content);
        }
        logging::cleanup_log_file(path, c.limit);
        EXPECT_TRUE(std::filesystem::exists(path)) << c.name;
        EXPECT_EQ(test::read_file(path), c.expected) << c.name;
    }
}

TEST(Logging, CleanupLeavesAnUnreadableFileAlone) {
    test::TempDir dir;
    // Others get execute on the directory, so a user switched to below can still reach the file.
    std::filesystem::permissions(dir.path(),
                                 std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    const auto path = dir.write("presence.log", numbered_lines(1, 300));
    // Write-only for whoever runs the trim: without the check, the trim would truncate it.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod(path.c_str(), S_IWUSR), 0);

    // EXPECT_EXIT runs the block in a child, so the user switch never touches the test process.
    // Exit code 2 marks a failed switch, 0 a return from cleanup.
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
                std::_Exit(2);
            }
            logging::cleanup_log_file(path, 10);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");

    ::chmod(path.c_str(), S_IRUSR | S_IWUSR);
    // After read permission is restored, all 300 lines must be untouched.
    EXPECT_EQ(test::read_file(path), numbered_lines(1, 300));
}

TEST(Logging, OpenLogFileTrimsThenAppendsEveryLaterLine) {
    test::TempDir dir;
    const auto path = dir.write("presence.log", numbered_lines(1, 5));
    {
        // Standard error is pointed at the log for good; restore it so later tests see it.
        test::LogCapture restore;
        logging::Logger::open_log_file(path, 2);
        logging::info() << "first";
        logging::Logger::open_log_file(path, 2);
        logging::info() << "second";
    }
    const auto text = test::read_file(path);
    EXPECT_EQ(text.find("line 4"), std::string::npos);
    EXPECT_NE(text.find("line 5\n"), std::string::npos);
    EXPECT_NE(text.find("INFO first\n"), std::string::npos);
    EXPECT_NE(text.find("INFO second\n"), std::string::npos);
}

TEST(Logging, EveryLineReachesTheFileAsOnePrintableLine) {
    test::TempDir dir;
    const auto path = dir / "presence.log";
    {
        test::LogCapture restore;
        logging::Logger::open_log_file(path, 256);
        // A player's title with a terminal's colour, a bell, line breaks, DEL, a C1 control (CSI)
        // and a byte that is no UTF-8; then the program's own words with a line break.
        logging::info() << "Discord: Presence updated: "
                        << logging::quoted("Red \x1b[31mtitle\x07\r\nsecond\tline\x7f \xc2\x9b"
                                           "2J bad\xff \xc3\xa9");
        logging::error() << "Failed:\nsecond line";
    }
    const auto text = test::read_file(path);
    // Control bytes, DEL, the C1 character and the invalid byte become \x, \r, \n or \t escapes,
    // while the valid two-byte é passes through.
    EXPECT_NE(text.find(" INFO Discord: Presence updated: Red \\x1b[31mtitle\\x07\\r\\nsecond\\tline\\x7f "
                        "\\x9b2J bad\\xff \xc3\xa9\n"),
              std::string::npos)
        << text;
    // The program's own line break is escaped too, without quoted().
    EXPECT_TRUE(text.ends_with(" ERROR Failed:\\nsecond line\n")) << text;
    // One newline per log call, so each message stays on one line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    for (const char c : text) {
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
    }
}

TEST(Logging, QuotedOutsideTextIsCutWithANoteAndOwnWordsStayWhole) {
    test::LogCapture log;
    const std::string note = "\xf0\x9f\x8e\xb5";
    // One "a" plus 250000 four-byte notes is 1000001 bytes.
    const std::string title = "a" + [&] {
        std::string notes;
        for (int i = 0; i < 250000; ++i) {
            notes += note;
        }
        return notes;
    }(); // 1 MB
    const std::string own(2000, 'o');
    logging::info() << "Discord: Presence updated: " << logging::quoted(title) << " " << own;
    logging::info() << "Short: " << logging::quoted("whole title");
    // A quote that escaped the helper is still bounded, with the same note.
    logging::info() << "Unquoted: " << title;

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    // Cut between characters: "a" and 74 notes are the 297 bytes that fit in 300.
    std::string kept = "a";
    for (int i = 0; i < 74; ++i) {
        kept += note;
    }
    EXPECT_TRUE(
        lines[0].ends_with("INFO Discord: Presence updated: " + kept + "... [999704 more bytes] " + own))
        << lines[0].substr(0, 500);
    EXPECT_TRUE(lines[1].ends_with("INFO Short: whole title")) << lines[1];
    // Even without quoted(), the line stays under message_max_bytes plus 100 and ends with the
    // same note.
    EXPECT_LT(lines[2].size(), logging::message_max_bytes + 100);
    EXPECT_TRUE(lines[2].ends_with(" more bytes]")) << lines[2].substr(lines[2].size() - 100);
}

} // namespace
