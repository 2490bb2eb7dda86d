/*
 * Checks three parts of the program's entry. The version query answers only when the sole argument
 * is exactly "--version". The reload loop runs the application again while it returns certain exit
 * codes. The last test covers how the process ends while a detached thread is still working. The
 * first two tests each drive a table of cases, and the third runs in a child process as a death
 * test.
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/entry.h"
#include "util/safe_thread.h"

namespace {

using testing::ElementsAre;

TEST(Entry, OnlyTheVersionOptionAloneIsAnswered) {
    struct Case {
        std::vector<std::string> arguments;
        bool answered;
    };
    const Case cases[] = {
        {{"--version"}, true},       {{}, false},
        {{"--VERSION"}, false},      {{"-v"}, false},
        {{"--version", "x"}, false}, {{"--versions"}, false},
    };
    for (const auto& c : cases) {
        // argv[0] comes first as a program name. The pointers taken below point into these
        // strings, so storage must not grow after they are taken.
        std::vector<std::string> storage{"corvala"};
        storage.insert(storage.end(), c.arguments.begin(), c.arguments.end());
        std::vector<char*> argv;
        for (auto& argument : storage) {
            argv.push_back(argument.data());
        }
        std::ostringstream out;
        const auto answer = app::answer_version_query(static_cast<int>(argv.size()), argv.data(), out);
        EXPECT_EQ(answer.has_value(), c.answered) << testing::PrintToString(c.arguments);
        EXPECT_EQ(out.str(), c.answered ? "2.3.2\n" : "");
        if (answer) {
            EXPECT_EQ(*answer, 0);
        }
    }
}

TEST(Entry, ReloadCodesBuildTheApplicationAgain) {
    struct Case {
        std::vector<int> exit_codes;      // what each run returns
        std::vector<bool> opens_settings; // what each run is told
    };
    const Case cases[] = {
        {{0}, {false}},
        {{-1}, {false}},
        {{1236}, {false}},
        {{1234, 0}, {false, false}},
        {{1235, 1234, 7}, {false, true, false}},
        {{1235, 1235, 0}, {false, true, true}},
    };
    for (const auto& c : cases) {
        std::vector<bool> told;
        // The callback records whether each run is asked to open the settings and returns that
        // run's exit code. After 0, -1, 7 or 1236 no further run follows; after 1234 the next run
        // opens no settings, and after 1235 it does. So {1235, 1234, 7} yields {false, true,
        // false}.
        const int result = app::run_with_reloads([&](bool open_settings) {
            told.push_back(open_settings);
            return c.exit_codes.at(told.size() - 1);
        });
        EXPECT_EQ(told, c.opens_settings) << testing::PrintToString(c.exit_codes);
        // Whatever the last run returns is what the loop returns.
        EXPECT_EQ(result, c.exit_codes.back());
    }
}

TEST(EntryDeathTest, WhileADetachedThreadIsAtWorkTheProcessEndsWithoutItsExitTimeCleanUp) {
    // The threadsafe style runs the death statement in a newly started copy of the test binary
    // instead of a fork of this process, which matters once a thread is running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An exit-time handler stands for the libraries' clean-up (OpenSSL frees its state in one).
    const auto end = [](bool busy) {
        std::atexit([] { std::fputs("clean-up ran\n", stderr); });
        if (busy) {
            // A request waiting for a server that never answers.
            util::start_detached("busy", [] {
                for (;;) {
                    std::this_thread::sleep_for(std::chrono::hours(1));
                }
            });
        }
        std::exit(app::finish_process(3));
    };
    // With no busy thread the exit-time handler runs and prints. With the endless worker running,
    // the process still exits with code 3, but the handler's line never appears.
    EXPECT_EXIT(end(false), testing::ExitedWithCode(3), testing::HasSubstr("clean-up ran"));
    EXPECT_EXIT(end(true), testing::ExitedWithCode(3), testing::Not(testing::HasSubstr("clean-up ran")));
}

} // namespace
