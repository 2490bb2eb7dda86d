/*
 * Tests the text utilities: character counting and truncation of multibyte strings under the C
 * library's locale, and case-insensitive matching. It also covers util::FoldedText for matching
 * names across case, accents, Unicode forms, articles and scripts, plus wide-to-UTF-8 conversion,
 * HMAC-SHA256, Base64, and ISO 8601 UTC parsing from JSON. Tests of the locale-dependent helpers
 * use the Utf8Locale fixture, which switches the whole process to C.UTF-8 and restores the
 * previous locale afterwards.
 */
#include <clocale>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "util/encoding.h"
#include "util/iso8601.h"
#include "util/text.h"

namespace {

using namespace std::string_literals;

// The application runs under a UTF-8 locale; so do these tests.
class Utf8Locale : public ::testing::Test {
protected:
    void SetUp() override {
        // The name setlocale returns may be overwritten by the next call, so it is copied into
        // m_previous before switching; "C" is the fallback when no name is reported.
        const char* previous = std::setlocale(LC_ALL, nullptr);
        m_previous = previous != nullptr ? previous : "C";
        // Without a UTF-8 locale, every multibyte expectation below would be wrong, so the test
        // stops here.
        ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    }
    void TearDown() override { std::setlocale(LC_ALL, m_previous.c_str()); }

private:
    std::string m_previous;
};

using TextTest = Utf8Locale;

// Seven two-byte letters: 14 bytes, 7 characters.
const std::string seven_letters = "\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f\xc3\xa9\xc3\xa8\xc3\xa0"; // äöüßéèà

TEST_F(TextTest, StrlenCountsCharactersUpToANul) {
    EXPECT_EQ(strlen_mb(""), 0u);
    EXPECT_EQ(strlen_mb("abc"), 3u);
    EXPECT_EQ(strlen_mb(seven_letters), 7u);
    // The four-byte note counts as one character, then the space and "x" make 3.
    EXPECT_EQ(strlen_mb("\xf0\x9f\x8e\xb5 x"), 3u);
    // Counting stops at the embedded NUL, even though the string holds five bytes.
    EXPECT_EQ(strlen_mb("ab\0cd"s), 2u);
    // A lone 0xff, a lead byte cut off at the end and a stray continuation byte all fail with the
    // same message.
    for (const std::string& invalid : {"\xff"s, "ok\xc3"s, "\x80"s}) {
        try {
            strlen_mb(invalid);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "strlen_mb(): conversion error");
        }
    }
}

TEST_F(TextTest, TruncateKeepsWholeCharacters) {
    const struct {
        std::string text;
        std::size_t count;
        std::string expected;
    } cases[] = {
        {seven_letters, 3, seven_letters.substr(0, 6)},
        {seven_letters, 7, seven_letters},
        {seven_letters, 100, seven_letters},
        {seven_letters, 0, ""},
        {"", 5, ""},
        {"ab\0cd"s, 4, "ab"},
        {"abc\xff", 3, "abc"},
    };
    // Counts are characters: 3 of the seven letters keep 6 bytes. A NUL ends the text, and the
    // invalid byte after "abc" is never reached, so nothing is thrown.
    for (const auto& c : cases) {
        std::string text = c.text;
        util::truncate_mb(text, c.count);
        EXPECT_EQ(text, c.expected) << c.count;
    }

    std::string invalid = "a\xff"
                          "bc";
    // The invalid byte falls inside the first three characters, so the call throws and leaves the
    // text as it was.
    EXPECT_THROW(util::truncate_mb(invalid, 3), std::runtime_error);
    EXPECT_EQ(invalid, "a\xff"
                       "bc");
}

TEST_F(TextTest, TruncateEllipsisShortensOnlyWhatIsTooLong) {
    struct Case {
        std::string text;
        std::size_t n;
        bool ellipsis;
        std::string expected;
        bool changed;
    };
    // The ellipsis takes one of the n characters: "abcd" at 3 becomes "ab" plus the ellipsis, and
    // at 1 only the ellipsis is left. The return value tells whether the text changed. "ééé" at 3
    // shows that lengths are counted in characters, not bytes.
    const Case cases[] = {
        {"abc", 0, true, "", true},
        {"abc", 1, true, util::ellipsis_text, true},
        {"abc", 3, true, "abc", false},
        {"abcd", 3, true, std::string("ab") + util::ellipsis_text, true},
        {"abcd", 3, false, "abc", true},
        {"\xc3\xa9\xc3\xa9\xc3\xa9"s, 3, true, "\xc3\xa9\xc3\xa9\xc3\xa9"s, false},
        {std::string(4, '\xff'), 4, true, std::string(4, '\xff'), false},
        {std::string(10, '\xff'), 8, false, std::string(4, '\xff'), true},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(util::truncate_ellipsis(text, c.n, c.ellipsis), c.changed) << c.text << " " << c.n;
        EXPECT_EQ(text, c.expected) << c.text << " " << c.n;
    }
}

TEST_F(TextTest, MultibyteHelpersMayRunOnSeveralThreads) {
    // A conversion state shared between threads would let one thread's broken sequence disturb
    // another thread's count.
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Threads alternate phases, so valid and broken conversions run at once on
                // different threads. The broken text ends in a cut-off sequence and must throw
                // every time.
                if ((i + t) % 2 == 0) {
                    try {
                        std::string text = seven_letters;
                        util::truncate_mb(text, 3);
                        if (strlen_mb(seven_letters) != 7 || text.size() != 6) {
                            ++wrong;
                        }
                    } catch (const std::runtime_error&) {
                        ++wrong;
                    }
                } else {
                    try {
                        strlen_mb("\xc3\xa4\xc3");
                        ++wrong;
                    } catch (const std::runtime_error&) {
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(TextTest, InsensitiveComparison) {
    EXPECT_TRUE(string_contains_insensitive("The Beatles", "beatles"));
    EXPECT_TRUE(string_contains_insensitive("The Beatles", "HE BEA"));
    // An empty needle is found in any non-empty text, yet not in an empty one, as the next line
    // shows.
    EXPECT_TRUE(string_contains_insensitive("abc", ""));
    EXPECT_FALSE(string_contains_insensitive("", ""));
    EXPECT_FALSE(string_contains_insensitive("", "a"));
    EXPECT_FALSE(string_contains_insensitive("abc", "abcd"));
    EXPECT_FALSE(string_contains_insensitive("The Beatles", "beetles"));

    EXPECT_TRUE(string_equals_insensitive("Queen", "qUEEN"));
    EXPECT_TRUE(string_equals_insensitive("", ""));
    EXPECT_FALSE(string_equals_insensitive("Queen", "Queens"));
    EXPECT_FALSE(string_equals_insensitive("Queen", "Qveen"));
}

TEST(Text, FoldedTextsIgnoreCaseAccentsAndUnicodeFormsButKeepLettersWhole) {
    using util::FoldedText;
    const std::vector<std::pair<std::string, std::string>> same = {
        {"Beyoncé", "BEYONCE"},
        {"Beyonc\xc3\xa9", "Beyonce\u0301"}, // composed and decomposed
        {"SIGUR RÓS", "sigur ros"},
        {"ΣΊΣΥΦΟΣ", "σίσυφος"},
        {"ＡＢＣ１", "abc1"},         // full-width forms
        {"ﬁve", "FIVE"},              // a ligature
        {"ｶﾞｰﾙ", "ガール"},           // half-width kana, the voicing mark apart
        {"강", "\u1100\u1161\u11bc"}, // a Hangul syllable and its jamo
        {" Song\t", "song"},
        {"مُحمد عبده", "محمد عبده"}, // Arabic short vowels are optional
        {"مـحـمـد", "محمد"},        // so is the stretching stroke
        {"شْعِرٌ", "شعر"},
        {"שְׁלֹמֹה ארצי", "שלמה ארצי"},                    // and so are Hebrew points
        {"Dawid Podsiadło", "DAWID PODSIADLO"},        // letters with a stroke, as ASCII folding has them
        {"Großstadtgeflüster", "Grossstadtgeflüster"}, // and letters written as two
        {"STRAẞE", "strasse"},
        {"ŁÓDŹ ĐORĐE ØRESUND", "lodz dorde oresund"},
        {"Ħamrun Ŧ Işık Ðóra", "hamrun t isik dora"},
        {"Æon Œuvre Þór", "aeon oeuvre thor"},
    };
    for (const auto& [a, b] : same) {
        // Each pair covers one folding rule: case, accents, composed against decomposed forms,
        // width forms, ligatures, Hangul syllables against jamo, surrounding whitespace, Arabic
        // and Hebrew vowel marks, and letters spelled as two.
        EXPECT_EQ(FoldedText(a), FoldedText(b)) << a << " / " << b;
    }
    const std::vector<std::pair<std::string, std::string>> different = {
        {"AC/DC", "AC-DC"},
        {"The Weeknd", "Weeknd"},
        {"星野葵", "Hoshino Aoi"},
        {"\xe0\xa4\x95\xe0\xa4\xbf", "\xe0\xa4\x95"}, // a Devanagari vowel sign is no accent
        {"कुमार", "कमार"},                             // nor is a non-spacing one
        {"কুমার", "কমার"},                             // Bengali
        {"สุข", "สข"},                                 // Thai
        {"ハ", "バ"},                                 // kana with and without a voicing mark
        {"ハ", "パ"},
        {"가", "강"},
        {"محمد", "محمود"}, // the long vowel is a letter
        {"שלמה", "שלום"},
        {"Łukasz", "Lucasz"},
    };
    for (const auto& [a, b] : different) {
        // These must stay apart: punctuation is not erased, marks that change a letter's sound in
        // Indic scripts, Thai or kana are kept, and a written long vowel is a letter.
        EXPECT_NE(FoldedText(a), FoldedText(b)) << a << " / " << b;
    }
    // The folded form is lowercase, with ß spelled as "ss" and Ø as "o".
    EXPECT_EQ(FoldedText("Straße Ørsted").str(), "strasse orsted");
    EXPECT_EQ(FoldedText("a\xff").str(), "a\xef\xbf\xbd") << "invalid UTF-8 reads as U+FFFD";

    EXPECT_TRUE(FoldedText("Mira Sol & Åsa Lindén").contains(FoldedText("ASA LINDEN")));
    EXPECT_TRUE(FoldedText("The Weeknd").contains(FoldedText("weeknd")));
    EXPECT_FALSE(FoldedText("Weeknd").contains(FoldedText("The Weeknd")));
    EXPECT_FALSE(FoldedText("강").contains(FoldedText("가"))) << "a syllable is not split into its letters";
    // バ keeps its voicing mark, so the ハ it starts with is not found.
    EXPECT_FALSE(FoldedText("バンド").contains(FoldedText("ハ")));
    // What folds to nothing finds nothing and is found nowhere.
    for (const std::string nothing : {"", "\u0301", "\u0301\u0308", " \t"}) {
        EXPECT_TRUE(FoldedText(nothing).empty()) << nothing;
        EXPECT_FALSE(FoldedText("abc").contains(FoldedText(nothing))) << nothing;
        EXPECT_FALSE(FoldedText(nothing).contains(FoldedText(nothing))) << nothing;
    }
}

TEST(Text, NamesAreFoundWithoutTheirSpacesAndPunctuationButOnlyAsWholeWords) {
    using util::FoldedText;
    struct Case {
        std::string text;
        std::string name;
        bool words; // contains_words
        bool named; // names: contains, or contains the words
    };
    // "Solange"/"Sol" is named only through plain containment. "Love Song" with spaces dropped
    // would contain "eson", but a word match must start and end at word edges, so neither rule
    // finds it. A name without letters or digits, such as "!!!", is found only as written.
    const std::vector<Case> cases = {
        {"AC/DC", "AC-DC", true, true},
        {"AC/DC", "acdc", true, true},
        {"blink 182", "blink-182", true, true},
        {"星野 葵", "星野葵", true, true}, // family and given name, with and without a space
        {"星野葵", "星野　葵", true, true},
        {"김 민수", "김민수", true, true},
        {"Song (feat. Zoe-Lund)", "Zoë Lund", true, true},
        {"Thunderstruck (AC-DC cover)", "AC/DC", true, true},
        {"夜に駆ける feat. 星野 葵", "星野葵", true, true},
        {"The Lanterns", "Lanterns", true, true},
        {"Mira Sol & The Tides", "the tides", true, true},
        {"Solange", "Sol", false, true}, // found as it is written, as before
        {"Love Song", "Eson", false, false},
        {"Take On Me", "Keon", false, false},
        {"AC/DC", "AB/CD", false, false},
        {"!!!", "!!!", false, true}, // no letter or digit: only found whole
        {"Mira & !!!", "!!!", false, true},
        {"Mira, Sol", ",", false, true},
        {"Mira Sol", "!!!", false, false},
        {"Mira Sol", "", false, false},
        {"Mira Sol", "\u0301", false, false},
        {"", "Mira", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FoldedText(c.text).contains_words(FoldedText(c.name)), c.words)
            << c.text << " / " << c.name;
        EXPECT_EQ(FoldedText(c.text).names(FoldedText(c.name)), c.named) << c.text << " / " << c.name;
    }
}

// Players leave out an article that services keep: "Lanterns" for "The Lanterns". Any other
// addition makes another name.
TEST(Text, ANameIsFoundBehindOneLeadingArticleOnly) {
    using util::FoldedText;
    struct Case {
        std::string text;
        std::string name;
        bool found;
    };
    // Only the name's one leading article may be absent from the text. An article glued on
    // ("Thelanterns") or joined by a hyphen is not one, and "L Impératrice" lacks the apostrophe.
    const std::vector<Case> cases = {
        {"Lanterns", "The Lanterns", true},
        {"Lobos", "Los Lobos", true},
        {"Impératrice", "L'Impératrice", true},
        {"Imperatrice", "L’Impératrice", true},
        {"ärzte", "DIE ÄRZTE", true},
        {"Mira Sol & Lanterns", "The Lanterns", true}, // one of the names of a joined text
        {"AC-DC", "The AC/DC", true},
        {"The", "The The", true},
        {"Drake", "Nick Drake", false},
        {"嵐", "嵐山", false},
        {"Lobo", "Los Lobos", false},
        {"Lanterns", "The Lanterns Trio", false},
        {"Lanterns", "The The Lanterns", false}, // one article only
        {"Lanterns", "Thelanterns", false},
        {"Lanterns", "The-Lanterns", false},
        {"Impératrice", "L Impératrice", false},
        {"Lanterns", "Lanterns", false}, // no article: see names()
        {"", "The Lanterns", false},
        {"Lanterns", "The", false},
        {"Lanterns", "The !!!", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FoldedText(c.text).names_with_article(FoldedText(c.name)), c.found)
            << c.text << " / " << c.name;
    }
}

TEST(Text, NamesCanBeComparedWhenTheirLettersShareAScript) {
    using util::FoldedText;
    struct Case {
        std::string a;
        std::string b;
        bool comparable;
    };
    const std::vector<Case> cases = {
        {"Ellis Garnet", "Dave Brandt", true},
        {"Ellis Garnet", "ДЭЙВ", false},
        {"Aoi Hoshino", "星野葵", false},
        {"星野葵", "ほしのあおい", true}, // Chinese characters and kana are one writing
        {"星野葵", "ホシノ", true},
        {"아이유", "IU", false},
        {"아이유", "愛諭", false},
        {"कुमार", "Kumar", false},
        {"Mira 星野", "星野葵", true},
        {"blink-182", "BLINK", true},
        {"2814", "Ellis", true}, // a name without letters reads the same in every script
        {"!!!", "星野葵", true},
        {"Ellis", "", false},
        {"Ellis", "\u0301", false},
    };
    for (const auto& c : cases) {
        // Checked both ways, so comparable_with must be symmetric. An empty or mark-only name is
        // comparable with nothing.
        EXPECT_EQ(FoldedText(c.a).comparable_with(FoldedText(c.b)), c.comparable) << c.a << " / " << c.b;
        EXPECT_EQ(FoldedText(c.b).comparable_with(FoldedText(c.a)), c.comparable) << c.b << " / " << c.a;
    }
}

TEST(Text, WideToUtf8) {
    EXPECT_EQ(wstring_to_string(L""), "");
    EXPECT_EQ(wstring_to_string(L"/Users/a"), "/Users/a");
    // One code point each of two, three and four bytes, ending at U+10FFFF, the largest code
    // point.
    EXPECT_EQ(wstring_to_string(std::wstring{0xe4, 0x20ac, 0x1f3b5, 0x10ffff}),
              "\xc3\xa4\xe2\x82\xac\xf0\x9f\x8e\xb5\xf4\x8f\xbf\xbf");
    // One past U+10FFFF is rejected with std::range_error.
    EXPECT_THROW(wstring_to_string(std::wstring{L'a', static_cast<wchar_t>(0x110000)}), std::range_error);
    // Surrogates are no code points: encoded, they would make text that is not UTF-8.
    for (const int surrogate : {0xd800, 0xdbff, 0xdc00, 0xdfff}) {
        EXPECT_THROW(wstring_to_string(std::wstring{L'a', static_cast<wchar_t>(surrogate)}), std::range_error)
            << surrogate;
    }
    // The code points on either side of the surrogate range still encode.
    EXPECT_EQ(wstring_to_string(std::wstring{0xd7ff, 0xe000}), "\xed\x9f\xbf\xee\x80\x80");
}

// High nibble first, in lowercase, to match the expected digests.
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0xf];
    }
    return out;
}

TEST(Encoding, HmacSha256MatchesKnownAnswers) {
    // RFC 4231, test cases 2 and 1.
    EXPECT_EQ(hex(util::hmac_sha256("what do ya want for nothing?", "Jefe")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(hex(util::hmac_sha256("Hi There", std::string(20, '\x0b'))),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    // Even an empty key and message give a full 32-byte digest.
    EXPECT_EQ(util::hmac_sha256("", "").size(), 32u);
}

// The URL form swaps + and / for - and _ and drops the padding.
TEST(Encoding, Base64Alphabets) {
    const struct {
        std::string bytes;
        const char* standard;
        const char* url;
    } cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"\xfb\xff\xbf", "+/+/", "-_-_"},
        {std::string(60, 'x'),
         "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4",
         "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::base64_encode(c.bytes), c.standard);
        EXPECT_EQ(util::base64_raw_url_encode(c.bytes), c.url);
    }
    // A 32-byte digest is 256 bits, which makes 43 six-bit characters without padding.
    EXPECT_EQ(util::base64_raw_url_encode(util::hmac_sha256("a", "b")).size(), 43u);
}

TEST(Iso8601, ParsesUtcTimesAndLeavesTheTimeAloneOtherwise) {
    using namespace std::chrono;
    using Micros = time_point<system_clock, microseconds>;
    // A value no case produces, so a failed parse shows as the time left unchanged.
    const Micros untouched{seconds(12345)};

    const struct {
        const char* text;
        std::optional<Micros> expected;
    } cases[] = {
        {"2024-02-29T23:59:59.5Z", Micros{seconds(1709251199) + milliseconds(500)}},
        {"2024-05-01T12:34:56Z", Micros{seconds(1714566896)}},
        {"1970-01-01T00:00:00.000001Z", Micros{microseconds(1)}},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-05-01T12:34:56", std::nullopt},
        {"2024-13-01T00:00:00Z", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
        // Fields missing before the seconds: the date parser would convert its unset seconds.
        {"2024-03-05T078:0:09Z", std::nullopt},
        {"2024-03-05T07:08:Z", std::nullopt},
        {"2024-03-05T07", std::nullopt},
        {"2024-03-05T07:08:09.1234567Z", std::nullopt},
        {"2024-3-5T7:8:9.25Z", Micros{seconds(1709622489) + milliseconds(250)}},
        {"-2024-03-05T07:08:09Z", std::nullopt},
    };
    // Leap days are checked per year, a missing Z is rejected, more than six fractional digits are
    // rejected, and single-digit fields are accepted.
    for (const auto& c : cases) {
        Micros time = untouched;
        parse_iso8601_utc(nlohmann::json(c.text), time);
        EXPECT_EQ(time, c.expected.value_or(untouched)) << c.text;
    }

    Micros time = untouched;
    // A JSON number is not a string: the type error escapes and time is not written.
    EXPECT_THROW(parse_iso8601_utc(nlohmann::json(42), time), nlohmann::json::type_error);
    EXPECT_EQ(time, untouched);
}

} // namespace
