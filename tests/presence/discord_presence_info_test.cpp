#include <clocale>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "discord/serialization.h"
#include "presence/discord_presence_info.h"
#include "support/log_capture.h"
#include "util/logging.h"

namespace {

using presence::DiscordPresenceInfo;

std::string repeat(const std::string& unit, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += unit;
    }
    return text;
}

const std::string ellipsis = "\xe2\x80\xa6";
const std::string e_acute = "\xc3\xa9"; // two bytes, one character

// The limits are characters whatever locale the process runs under; the C locale of a bare Linux
// session is the case that would count bytes.
class ActivityLimitsTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { std::setlocale(LC_ALL, GetParam()); }
    void TearDown() override { std::setlocale(LC_ALL, ""); }
};

TEST_P(ActivityLimitsTest, PadsAndCutsDisplayTextsByCharacters) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"x", "x "},
        {e_acute, e_acute + " "},
        {repeat("a", 128), repeat("a", 128)},
        {repeat("a", 129), repeat("a", 127) + ellipsis},
        {repeat(e_acute, 100), repeat(e_acute, 100)},
        {repeat(e_acute, 128), repeat(e_acute, 128)},
        {repeat(e_acute, 129), repeat(e_acute, 127) + ellipsis},
        {repeat("\xf0\x9f\x8e\xb5", 130), repeat("\xf0\x9f\x8e\xb5", 127) + ellipsis},
        // Not decodable: measured in bytes, cut to half the maximum in bytes before the ellipsis.
        {repeat("\xff", 200), repeat("\xff", 63) + ellipsis},
        {"", ""},
    };
    for (const auto& c : cases) {
        DiscordPresenceInfo info;
        info.details = c.text;
        info.state = c.text;
        info.large_text = c.text;
        info.small_text = c.text;
        const auto result = info.to_discord();
        EXPECT_EQ(std::string(result.details), c.expected) << c.text;
        EXPECT_EQ(std::string(result.state), c.expected) << c.text;
        EXPECT_EQ(std::string(result.large_text), c.expected) << c.text;
        EXPECT_EQ(std::string(result.small_text), c.expected) << c.text;
    }
}

TEST_P(ActivityLimitsTest, CutsButtonLabelsAndLinks) {
    test::LogCapture log;
    DiscordPresenceInfo info;
    const std::string long_url = "https://example.com/" + repeat("p", 280);
    const auto url_of = [&](const std::string& name) { return long_url + name; };
    info.state_url = url_of("state");
    info.details_url = url_of("details");
    info.large_image = "https://example.com/" + repeat(e_acute, 280);
    info.large_url = url_of("large");
    info.small_image = url_of("small-image");
    info.small_url = url_of("small");
    info.buttons[0] = {repeat(e_acute, 40), url_of("button-1")};
    info.buttons[1] = {"B", url_of("button-2")};

    const auto result = info.to_discord();
    EXPECT_EQ(std::string(result.buttons[0].label), repeat(e_acute, 31) + ellipsis);
    EXPECT_EQ(std::string(result.buttons[0].url), long_url.substr(0, 256));
    EXPECT_EQ(std::string(result.buttons[1].label), "B");
    EXPECT_EQ(std::string(result.large_url), long_url.substr(0, 256));
    EXPECT_EQ(std::string(result.large_image), "https://example.com/" + repeat(e_acute, 236));

    // Each cut link is named, in the order in which the record is converted, as far as a log line
    // quotes outside text.
    const std::pair<std::string, std::string> expected[] = {
        {"Discord: state URL too long, was truncated: ", info.state_url},
        {"Discord: details URL too long, was truncated: ", info.details_url},
        {"Discord: large image URL too long, was truncated: ", info.large_url},
        {"Discord: small image URL too long, was truncated: ", info.small_url},
        {"Discord: large image key too long, was truncated: ", info.large_image},
        {"Discord: small image key too long, was truncated: ", info.small_image},
        {"Discord: Button URL too long, was truncated: ", info.buttons[0].url},
        {"Discord: Button URL too long, was truncated: ", info.buttons[1].url},
    };
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), std::size(expected));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::ostringstream quoted;
        quoted << logging::quoted(expected[i].second);
        EXPECT_TRUE(lines[i].ends_with("WARNING " + expected[i].first + quoted.str())) << lines[i];
    }

    DiscordPresenceInfo no_small_image;
    no_small_image.small_text = "Player";
    EXPECT_EQ(no_small_image.to_discord().small_image, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Locales, ActivityLimitsTest, ::testing::Values("C", "C.UTF-8"));

TEST(ActivityRecordTest, KeepsEveryAdjustedTextValidTogether) {
    DiscordPresenceInfo info;
    info.type = 2;
    info.status_display_type = 2;
    info.state = "x";
    info.details = repeat("d", 200);
    info.large_text = "y";
    info.small_text = repeat("s", 300);
    info.start = 100;
    info.end = 200;
    info.large_url = "https://example.com/large";

    const auto result = info.to_discord();
    EXPECT_EQ(std::string(result.state), "x ");
    EXPECT_EQ(std::string(result.details), repeat("d", 127) + ellipsis);
    EXPECT_EQ(std::string(result.large_text), "y ");
    EXPECT_EQ(std::string(result.small_text), repeat("s", 127) + ellipsis);
    EXPECT_EQ(result.large_url, info.large_url.c_str()) << "a text within its limits is not copied";
    EXPECT_EQ(result.start_timestamp, 100);
    EXPECT_EQ(result.end_timestamp, 200);

    char command[16384];
    const std::string text(command,
                           discord::JsonWriteRichPresenceObj(command, sizeof(command), 1, 1, &result));
    EXPECT_NE(text.find(R"("type":2,"status_display_type":2,"state":"x ")"), std::string::npos);
    EXPECT_EQ(text.find("small_image"), std::string::npos);
    EXPECT_EQ(text.find("large_image"), std::string::npos);
}

} // namespace
