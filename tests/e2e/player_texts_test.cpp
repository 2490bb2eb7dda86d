// Texts as players send them: controls in a title must reach neither Discord nor a terminal that
// shows the log.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/e2e/end_to_end_test.h"

namespace {

using test::e2e::EndToEndTest;

bool is_control(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// The strings of `value` that hold a control character (C0, DEL, or C1 in UTF-8).
std::vector<std::string> texts_with_controls(const nlohmann::json& value) {
    std::vector<std::string> found;
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            const bool c1 =
                c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0;
            if (is_control(c) || c1) {
                found.push_back(text);
                break;
            }
        }
    } else if (value.is_structured()) {
        for (const auto& item : value) {
            const auto inner = texts_with_controls(item);
            found.insert(found.end(), inner.begin(), inner.end());
        }
    }
    return found;
}

TEST_F(EndToEndTest, AHostileTitleReachesDiscordAndTheLogWithoutItsControls) {
    start_player({{"Hostile\x1b[31m Title\nSecond\x07", "Artist\t\x7f\xc2\x9b", "Album"}}, 60);
    auto& program = start_corvala();

    const auto event = wait_for_activity_with({"Hostile[31m TitleSecond"});
    ASSERT_TRUE(event) << program.log();
    const auto& activity = (*event)["activity"];
    EXPECT_EQ(activity["details"], "Hostile[31m TitleSecond") << activity.dump();
    EXPECT_EQ(activity["state"], "Artist") << activity.dump();
    EXPECT_TRUE(texts_with_controls(activity).empty()) << activity.dump();

    // The log names the title as it came, escaped, on one line.
    EXPECT_TRUE(program.wait_for_log(
        "INFO Discord: Presence updated: Hostile\\x1b[31m Title\\nSecond\\x07 by Artist\\t\\x7f\\x9b"))
        << program.log();
    const auto log = program.log();
    const auto control = std::find_if(log.begin(), log.end(), [](char c) {
        return c != '\n' && is_control(static_cast<unsigned char>(c));
    });
    EXPECT_TRUE(control == log.end()) << "a control character in the log:\n" << log;
}

} // namespace
