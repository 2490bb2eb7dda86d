/*
 * Table checks of small text helpers: percent-encoding of URL components, ISO 8601 durations in
 * seconds, https link checks, string splitting and replacing, regional link rewriting, sized cover
 * URLs, and UTF-8 prefixes and validity. Most tests feed literal inputs and compare against
 * literal results. The URL test also round-trips every byte value.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/music/abstract_api.h"
#include "api/util.h"
#include "util/string.h"

namespace {

TEST(UrlComponents, EncodeKeepsOnlyTheUnreservedSetAndDecodeReversesIt) {
    // é is two UTF-8 bytes, each written as upper-case %XX; letters, digits and -._~ pass
    // unchanged.
    EXPECT_EQ(api::util::encode_url_component("a b/é"), "a%20b%2F%C3%A9");
    EXPECT_EQ(api::util::encode_url_component("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(api::util::encode_url_component("?&=+%"), "%3F%26%3D%2B%25");

    // Decoding also accepts lower-case hex such as %2f.
    EXPECT_EQ(api::util::decode_url_component("a%20b%2f%C3%A9"), "a b/é");
    // A % without two hex digits after it is kept as written, and decoding carries on, so %zz%41
    // gives %zzA.
    EXPECT_EQ(api::util::decode_url_component("100%"), "100%");
    EXPECT_EQ(api::util::decode_url_component("%4"), "%4");
    EXPECT_EQ(api::util::decode_url_component("%zz%41"), "%zzA");
    // Round trip over all byte values 0 to 255, including NUL and bytes that are not valid UTF-8.
    const std::string all_bytes = [] {
        std::string text;
        for (int c = 0; c < 256; ++c) {
            text.push_back(static_cast<char>(c));
        }
        return text;
    }();
    EXPECT_EQ(api::util::decode_url_component(api::util::encode_url_component(all_bytes)), all_bytes);
}

TEST(Iso8601Duration, UnitsInOrderAddUpAndAnythingElseIsNothing) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> seconds;
    };
    // A year counts 365 days (31536000 s) and a month 31 days (2678400 s), so P1Y2M3D is 31536000
    // + 5356800 + 259200. P, PT and a number without a unit give 0. Weeks, fractions, units out of
    // order or repeated, hours before T, signs, empty text and an overflowing count give nothing.
    const std::vector<Case> cases = {
        {"PT3M25S", 205},  {"P1DT1H", 90000},
        {"PT1H30M", 5400}, {"P1Y", 31536000},
        {"P1M", 2678400},  {"P1Y2M3D", 31536000 + 2 * 2678400 + 3 * 86400},
        {"P", 0},          {"PT", 0},
        {"PT12", 0},       {"P1W", {}},
        {"PT5.5S", {}},    {"PT1S1M", {}},
        {"1H", {}},        {"P1H", {}},
        {"P1DT1H1D", {}},  {"PT1H1H", {}},
        {"P1M1Y", {}},     {"PTT1S", {}},
        {"-PT1S", {}},     {"PT-1S", {}},
        {"", {}},          {"PT99999999999999999999S", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(api::util::decode_iso8601_duration(c.text), c.seconds) << c.text;
    }
}

TEST(HttpsUrls, OnlyAbsoluteHttpsLinksWithAHostPass) {
    for (const char* url : {"https://a.example/x?y=1", "HTTPS://A.EXAMPLE", "https://127.0.0.1:8443/p"}) {
        EXPECT_TRUE(api::util::is_https_url(url)) << url;
    }
    // Rejected: plain http, a missing or empty host, scheme-relative links and other schemes,
    // spaces or control characters, anything before the scheme, and empty text. Upper-case HTTPS
    // passes above.
    for (const char* url : {"http://a.example", "https://", "https:///path", "//a.example", "javascript:x",
                            "file:///etc/passwd", "https://a.example/with space", "https://a.example/\n",
                            "xhttps://a.example", ""}) {
        EXPECT_FALSE(api::util::is_https_url(url)) << url;
    }
}

TEST(StringHelpers, TrimmedPartsReplaceFirstAndLowerCase) {
    std::vector<std::string> parts;
    // Parts are trimmed of spaces, tabs and line breaks, empty parts are skipped, and inner spaces
    // stay, as in "C D".
    util::string::for_each_trimmed_part(" A ,, B,\t\r\n,C D", ',',
                                        [&](std::string_view part) { parts.emplace_back(part); });
    EXPECT_EQ(parts, (std::vector<std::string>{"A", "B", "C D"}));

    std::string text = "x/us/y/us/";
    // Only the first /us/ is replaced; an absent or empty pattern returns false.
    EXPECT_TRUE(util::string::replace_first(text, "/us/", "/"));
    EXPECT_EQ(text, "x/y/us/");
    EXPECT_FALSE(util::string::replace_first(text, "/de/", "/"));
    EXPECT_FALSE(util::string::replace_first(text, "", "/"));
    EXPECT_EQ(util::string::as_lower("DE-At"), "de-at");
}

TEST(ClientHelpers, RegionalLinksAndSizedCovers) {
    struct Case {
        std::optional<std::string> country;
        std::string link;
        std::string expected;
    };
    // With no country only /us/ is taken out; with a country only that country's segment is, and
    // only its first occurrence, so /fr/fr/ becomes /fr/.
    const std::vector<Case> cases = {
        {std::nullopt, "https://music.example/us/album/1", "https://music.example/album/1"},
        {"DE", "https://music.example/de/album/1", "https://music.example/album/1"},
        {"DE", "https://music.example/us/album/1", "https://music.example/us/album/1"},
        {"FR", "https://music.example/fr/fr/1", "https://music.example/fr/1"},
    };
    for (const auto& c : cases) {
        const api::music::RegionalLinkRewrite rewrite("music.example/{}/", "music.example/", c.country);
        std::string link = c.link;
        rewrite.apply(link);
        EXPECT_EQ(link, c.expected) << c.country.value_or("(none)");
    }

    // {w} and {h} become the size; {f} and {c} are left as they are.
    const auto cover = api::music::make_sized_cover("https://img.example/{w}x{h}bb.{f}?c={c}", 600);
    EXPECT_EQ(cover.url, "https://img.example/600x600bb.{f}?c={c}");
    EXPECT_EQ(cover.size, 600U);
}

TEST(StringHelpers, Utf8PrefixNeverEndsInsideASequence) {
    const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"; // a é € 😀: 1 + 2 + 3 + 4 bytes
    const std::vector<std::pair<std::size_t, std::size_t>> expected_lengths = {
        {0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {7, 6}, {8, 6}, {9, 6}, {10, 10}, {99, 10}};
    // A limit that falls inside a character rounds down to that character's start, so limit 5
    // stops at 3, before the three-byte €.
    for (const auto& [limit, length] : expected_lengths) {
        EXPECT_EQ(util::string::utf8_prefix(text, limit).size(), length) << limit;
    }
    // Stray continuation bytes count as characters of their own.
    EXPECT_EQ(util::string::utf8_prefix("ab\x80\x80\x80\x80\x80", 4), "ab\x80\x80");
}

TEST(StringHelpers, OnlyWellFormedUtf8IsText) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"plain", true},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", true}, // two, three and four bytes
        {"\xF4\x8F\xBF\xBF", true},                               // U+10FFFF, the last code point
        {"bad \xC3\x28 text", false},                               // a lead without its continuation
        {"\x80", false},                                             // a stray continuation byte
        {"\xC0\xAF", false},                                        // an overlong "/"
        {"\xE0\x80\xAF", false},                                   // the same in three bytes
        {"\xED\xA0\x80", false},                                   // a surrogate
        {"\xF4\x90\x80\x80", false},                              // beyond U+10FFFF
        {"\xE2\x82", false},                                        // cut short at the end
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(util::string::is_utf8(text), valid) << testing::PrintToString(text);
    }
}

} // namespace
