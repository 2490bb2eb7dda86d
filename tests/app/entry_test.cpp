#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/entry.h"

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
        const int result = app::run_with_reloads([&](bool open_settings) {
            told.push_back(open_settings);
            return c.exit_codes.at(told.size() - 1);
        });
        EXPECT_EQ(told, c.opens_settings) << testing::PrintToString(c.exit_codes);
        EXPECT_EQ(result, c.exit_codes.back());
    }
}

} // namespace
