/*
 * Tests the converters that turn raw scripting values into media fields: two duration converters
 * that round seconds or milliseconds to whole milliseconds, a string-to-enum converter with a
 * fallback value, and a regex rewriter, including the one that spotify_player attaches to its link
 * property. Each converter is called as a function object on an optional input, and an absent
 * input always comes back as std::nullopt.
 */
#include <gmock/gmock.h>

#include "definitions/origins/applescript/duration_unit_converter.h"
#include "definitions/origins/applescript/metadata_properties.h"
#include "definitions/origins/applescript/string_enum_converter.h"
#include "definitions/origins/applescript/string_regex_converter.h"

namespace {

using namespace definitions::origins::applescript;

TEST(DurationUnitConverterTest, RoundsToTheNearestMillisecondWithHalvesToEven) {
    struct Case {
        bool seconds;
        double value;
        std::optional<std::int64_t> expected;
    };
    // Ties round to even: 2.5 ms gives 2 and 3.5 ms gives 4, and 0.0025 s is 2.5 ms, which also
    // gives 2. 179.9996 s is 179999.6 ms, which gives 180000. NaN, infinity and 1e300 s, whose
    // millisecond count is far beyond int64, give no duration.
    const std::vector<Case> cases{
        {false, 2.5, 2},
        {false, 3.5, 4},
        {false, -2.5, -2},
        {false, 2.4999, 2},
        {false, 180000.0, 180000},
        {true, 0.0015, 2}, // 1.5 ms
        {true, 0.0025, 2}, // 2.5 ms
        {true, 214.0, 214000},
        {true, 179.9996, 180000},
        {true, std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {true, std::numeric_limits<double>::infinity(), std::nullopt},
        {true, 1e300, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto result = c.seconds ? SecondsConverter()(c.value) : MillisecondsConverter()(c.value);
        // Flattens the optional duration to an optional count, so one EXPECT_EQ checks both the
        // value and its absence.
        const std::optional<std::int64_t> count = result ? std::optional(result->count()) : std::nullopt;
        EXPECT_EQ(count, c.expected) << c.value << (c.seconds ? " s" : " ms");
    }
    EXPECT_EQ(SecondsConverter()(std::nullopt), std::nullopt);
    EXPECT_EQ(MillisecondsConverter()(std::nullopt), std::nullopt);
}

TEST(StringEnumConverterTest, MapsKnownCodesAndFallsBackToTheDefault) {
    const PlaybackStateConverter converter(
        {{"kPSP", PlaybackState::Playing}, {"kPSp", PlaybackState::Paused}});
    EXPECT_EQ(converter(std::string("kPSP")), PlaybackState::Playing);
    EXPECT_EQ(converter(std::string("kPSp")), PlaybackState::Paused);
    // A code missing from the table, even the empty string, falls back to Unknown rather than
    // nullopt.
    EXPECT_EQ(converter(std::string("kPSS")), PlaybackState::Unknown);
    EXPECT_EQ(converter(std::string("")), PlaybackState::Unknown);
    EXPECT_EQ(converter(std::nullopt), std::nullopt);
}

TEST(StringRegexConverterTest, ReplacesMatchesAndKeepsTheRest) {
    // $1 stands for the first capture group, and an input that doesn't match comes back unchanged.
    const StringRegexConverter converter("^a:(b+)$", "x$1");
    EXPECT_EQ(converter(std::string("a:bb")), "xbb");
    EXPECT_EQ(converter(std::string("a:c")), "a:c");
    EXPECT_EQ(converter(std::nullopt), std::nullopt);

    // An unanchored pattern replaces every match, not only the first.
    const StringRegexConverter every("o", "0");
    EXPECT_EQ(every(std::string("foo bar")), "f00 bar");

    const auto link = spotify_player().properties.link;
    // std::get throws if link holds another alternative, so this also checks the kind of property.
    const auto& rewrite = std::get<RewrittenTextProperty>(link).converter;
    EXPECT_EQ(rewrite(std::string("spotify:track:abc123")), "https://open.spotify.com/track/abc123");
    EXPECT_EQ(rewrite(std::string("spotify:local:a:b:c:1")), "spotify:local:a:b:c:1");
}

TEST(StringRegexConverterTest, AnOverlongTextIsDroppedInsteadOfExhaustingTheStack) {
    const auto link = spotify_player().properties.link;
    const auto& rewrite = std::get<RewrittenTextProperty>(link).converter;
    // Sized so that the whole input is exactly max_length characters, which is still rewritten.
    // The 200 KiB id goes past that limit and gives nullopt.
    const std::string longest_id(StringRegexConverter::max_length - std::string("spotify:track:").size(), 'a');
    EXPECT_EQ(rewrite("spotify:track:" + longest_id), "https://open.spotify.com/track/" + longest_id);
    EXPECT_EQ(rewrite("spotify:track:" + std::string(200 * 1024, 'a')), std::nullopt);
}

} // namespace
