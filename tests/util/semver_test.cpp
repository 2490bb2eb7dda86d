/*
 * Tests the semver parser: the fields it fills, printing back, precedence by the Semantic
 * Versioning rules, and the strict and loose grammars. Every rejected text is checked by its exact
 * exception message, which parse_error turns into a string. Loose parsing fills missing parts, but
 * its printed form must still pass the strict length limit.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/semver.h"

namespace {

// Returns the exception text, or "accepted" when parsing succeeds, so a failing expectation shows
// what happened instead.
std::string parse_error(const std::string& text, bool strict = true) {
    try {
        semver::version::parse(text, strict);
    } catch (const semver::semver_exception& e) {
        return e.what();
    }
    return "accepted";
}

TEST(Semver, ParsesAndPrintsBack) {
    const auto v = semver::version::parse("2.3.2", true);
    EXPECT_EQ(v.major, 2u);
    EXPECT_EQ(v.minor, 3u);
    EXPECT_EQ(v.patch, 2u);
    EXPECT_TRUE(v.prerelease.empty());
    EXPECT_TRUE(v.build.empty());
    EXPECT_EQ(v.to_string(), "2.3.2");

    const auto full = semver::parse("1.0.0-alpha.1+build.5", true);
    ASSERT_EQ(full.prerelease.identifiers.size(), 2u);
    EXPECT_FALSE(full.prerelease.identifiers[0].numeric);
    EXPECT_TRUE(full.prerelease.identifiers[1].numeric);
    EXPECT_EQ(full.prerelease.identifiers[1].number, 1u);
    EXPECT_EQ(full.build, "build.5");
    EXPECT_EQ(full.to_string(), "1.0.0-alpha.1+build.5");
    // The largest 64-bit value is still accepted as a major number.
    EXPECT_EQ(semver::parse("18446744073709551615.0.0").major, 18446744073709551615u);
}

TEST(Semver, PrecedenceFollowsSemanticVersioning) {
    const std::vector<std::string> ascending = {
        "0.9.9",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
        "1.0.0",      "1.0.1",        "1.1.0",         "1.10.0",
        "2.0.0",      "10.0.0",
    };
    for (std::size_t i = 0; i < ascending.size(); ++i) {
        for (std::size_t j = 0; j < ascending.size(); ++j) {
            const auto a = semver::parse(ascending[i]);
            const auto b = semver::parse(ascending[j]);
            // Every ordered pair is compared, so the list must stay strictly ascending with no two
            // equal entries. For example, "beta.2" before "beta.11" checks numeric identifiers
            // compare as numbers.
            EXPECT_EQ(a < b, i < j) << ascending[i] << " < " << ascending[j];
            EXPECT_EQ(a == b, i == j) << ascending[i] << " == " << ascending[j];
        }
    }
    EXPECT_EQ(semver::parse("1.0.0+a"), semver::parse("1.0.0+b")) << "build metadata takes no part";
    // "B" is byte 0x42 and "a" is 0x61, so the uppercase identifier sorts first.
    EXPECT_LT(semver::parse("1.0.0-B"), semver::parse("1.0.0-a")) << "texts compare by bytes";
}

TEST(Semver, StrictParsingRejectsOtherForms) {
    for (const std::string text : {"01.0.0", "1.0", "v1.0.0", "1.0.0-01", "1.0.0-", "1.0.0-a..b", "1.0.0+",
                                   " 1.0.0", "1.0.0 ", "1.0.0-a_b", ""}) {
        EXPECT_EQ(parse_error(text), "Invalid version: " + text);
    }
    // One past the 64-bit maximum fails in the number conversion instead of the grammar, hence the
    // different message.
    EXPECT_EQ(parse_error("18446744073709551616.0.0"), "Version parse error: stoull");
    EXPECT_EQ(parse_error("1.0.0-18446744073709551616"),
              "Version parse error: Pre-release part '18446744073709551616' is numeric but too large.");

    // Would overflow the matcher's stack rather than fail.
    const std::string huge = "1.0.0-" + std::string(200000, 'a');
    EXPECT_EQ(parse_error(huge), "Invalid version: " + huge);
    // Six characters of core plus 250 make 256, which still parses and prints back.
    const std::string longest = "1.0.0-" + std::string(250, 'a');
    EXPECT_EQ(semver::parse(longest).to_string(), longest);
}

TEST(Semver, LooseParsingFillsMissingParts) {
    // A leading "v" is dropped, and absent minor and patch numbers become zero.
    EXPECT_EQ(semver::parse("v2", false).to_string(), "2.0.0");
    EXPECT_EQ(semver::parse("3.1-rc.1+x", false).to_string(), "3.1.0-rc.1+x");
    // Loose parsing still rejects a leading zero.
    EXPECT_EQ(parse_error("v01", false), "Invalid version: v01");

    // What a loose text prints must read back strictly, so the limit holds for the printed form.
    const std::string fits = "v1+" + std::string(250, 'b');
    const std::string printed = "1.0.0+" + std::string(250, 'b');
    EXPECT_EQ(semver::parse(fits, false).to_string(), printed);
    EXPECT_EQ(semver::parse(printed).to_string(), printed);
    // This prints as "1.0.0+" plus 254 characters, 260 in all. That is over the limit the
    // 256-character printed form above still meets.
    const std::string too_long = "1+" + std::string(254, 'b');
    EXPECT_EQ(parse_error(too_long, false), "Invalid version: " + too_long);
}

TEST(Semver, PrereleaseIdentifiersAreChecked) {
    // Dots split the text into three identifiers; a hyphen is allowed inside one, so "x-y" stays
    // whole.
    const auto prerelease = semver::parse_prerelease("rc.7.x-y");
    EXPECT_EQ(prerelease.text, "rc.7.x-y");
    ASSERT_EQ(prerelease.identifiers.size(), 3u);
    EXPECT_EQ(prerelease.identifiers[1].number, 7u);
    EXPECT_TRUE(semver::parse_prerelease("").empty());

    const struct {
        const char* text;
        const char* message;
    } failures[] = {
        {"a..b", "Pre-release identity contains an empty part."},
        {"a.", "Pre-release identity contains an empty part."},
        {"01", "Pre-release part '01' is numeric but contains a leading zero."},
        {"a.b$", "Pre-release part 'b$' contains an invalid character."},
        {"99999999999999999999", "Pre-release part '99999999999999999999' is numeric but too large."},
    };
    for (const auto& failure : failures) {
        try {
            semver::parse_prerelease(failure.text);
            ADD_FAILURE() << failure.text << " accepted";
        } catch (const semver::semver_exception& e) {
            EXPECT_STREQ(e.what(), failure.message);
        }
    }
}

} // namespace
