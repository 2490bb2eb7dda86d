#include <clocale>
#include <sstream>
#include <string>

#include <QString>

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
const std::string e_acute = "\xc3\xa9";      // one code unit
const std::string e_combined = "e\xcc\x81";  // e and a combining acute: two units, one character
const std::string note = "\xf0\x9f\x8e\xb5"; // a surrogate pair: two units
const std::string family =                   // three emoji joined by two ZWJs: eight units
    "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";
const std::string replacement = "\xef\xbf\xbd";

// Discord's own measure: the length of the text as a JavaScript string.
qsizetype utf16_units(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).size();
}

// Counting does not depend on the locale; the C locale of a bare Linux session is the case that
// would count bytes.
class ActivityLimitsTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { std::setlocale(LC_ALL, GetParam()); }
    void TearDown() override { std::setlocale(LC_ALL, ""); }
};

TEST_P(ActivityLimitsTest, DisplayTextsFitDiscordsMeasureWithoutSplittingACharacter) {
    struct Case {
        std::string text;
        std::string expected; // empty: left out of the activity
    };
    const Case cases[] = {
        {"x", "x "},
        {e_acute, e_acute + " "},
        {note, note},
        {repeat("a", 128), repeat("a", 128)},
        {repeat("a", 129), repeat("a", 127) + ellipsis},
        {repeat(e_acute, 128), repeat(e_acute, 128)},
        {repeat(e_acute, 129), repeat(e_acute, 127) + ellipsis},
        // Surrogate pairs count twice; a cut never falls between the two halves.
        {repeat(note, 64), repeat(note, 64)},
        {repeat(note, 65), repeat(note, 63) + ellipsis},
        {"ab" + repeat(note, 64), "ab" + repeat(note, 62) + ellipsis},
        // An emoji sequence or a letter with its mark stays whole or goes whole.
        {repeat(family, 16), repeat(family, 16)},
        {"a" + repeat(family, 16), "a" + repeat(family, 15) + ellipsis},
        {"ab" + repeat(e_combined, 64), "ab" + repeat(e_combined, 62) + ellipsis},
        // One character longer than the limit is cut between code points rather than dropped.
        {"a" + repeat("\xcc\x81", 200), "a" + repeat("\xcc\x81", 126) + ellipsis},
        // Control characters are dropped, in one-line texts tabs and line breaks too.
        {"Red\x1b[31m title\x07", "Red[31m title"},
        {"Two\nlines\r\tand\x7f C1\xc2\x9b\xc2\x85 separators\xe2\x80\xa8", "Twolinesand C1 separators"},
        {"x\x1b", "x "},
        {repeat("a", 127) + "\x1b\x1b", repeat("a", 127)},
        // Nothing left to show counts as absent.
        {"", ""},
        {" ", ""},
        {"  \t\n ", ""},
        {"\x1b\x07\x7f\xc2\x9b", ""},
        {"\xe3\x80\x80\xe2\x80\x8b\xc2\xa0", ""}, // ideographic space, zero-width space, no-break space
        // Undecodable bytes are sent as Discord would read them.
        {std::string("a\xff") + "b", "a" + replacement + "b"},
        {repeat("\xff", 200), repeat(replacement, 127) + ellipsis},
        // So is a character cut short at the end of the text, byte by byte.
        {"ab\xc3", "ab" + replacement},
        {"ab" + note.substr(0, 3), "ab" + repeat(replacement, 3)},
        {repeat("a", 127) + "\xe2\x80", repeat("a", 127) + ellipsis},
    };
    for (const auto& c : cases) {
        DiscordPresenceInfo info;
        info.details = c.text;
        info.state = c.text;
        info.large_text = c.text;
        info.small_text = c.text;
        const auto result = info.to_discord();
        for (const char* text : {result.details, result.state, result.large_text, result.small_text}) {
            const std::string sent(text);
            EXPECT_EQ(sent, c.expected) << c.text;
            EXPECT_LE(utf16_units(sent), 128) << c.text;
            EXPECT_TRUE(sent.empty() || utf16_units(sent) >= 2) << c.text;
        }
        if (!c.text.empty() && c.text == c.expected) {
            EXPECT_EQ(result.details, info.details.c_str()) << "a text within its limits goes as it is";
        }
    }
}

TEST(ActivityRecordTest, ATextOfBlanksIsLeftOutOfTheActivity) {
    DiscordPresenceInfo info;
    info.details = " \x1b\t ";
    info.state = "Artist\n";
    info.small_text = "\x07";
    info.small_image = "https://example.com/player.png";
    info.state_url = "https://example.com/\x1b[31m";
    const auto result = info.to_discord();

    char command[16384];
    const std::string text(command,
                           discord::JsonWriteRichPresenceObj(command, sizeof(command), 1, 1, &result));
    EXPECT_EQ(text.find("\"details\""), std::string::npos) << text;
    EXPECT_EQ(text.find("\"small_text\""), std::string::npos) << text;
    EXPECT_NE(text.find(R"("state":"Artist","state_url":"https://example.com/[31m")"), std::string::npos)
        << text;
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
