// The adapter's output: splitting the pipe's bytes into lines and parsing each line into adapter data.

#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "definitions/origins/mediaremote/adapter_output.h"
#include "definitions/origins/mediaremote/adapter_reader.h"
#include "support/log_capture.h"

namespace {

using definitions::origins::mediaremote::detail::AdapterData;
using definitions::origins::mediaremote::detail::LineReader;
using definitions::origins::mediaremote::detail::parse_adapter_output;
using testing::ElementsAre;

// Inserts the diff flag and payload text verbatim; for example, line_of("false", "{}") gives
// {"type":"data","diff":false,"payload":{}}.
std::string line_of(const std::string& diff, const std::string& payload) {
    return R"({"type":"data","diff":)" + diff + R"(,"payload":)" + payload + "}";
}

// Only the three mandatory fields are set; the rest stay unset.
AdapterData data(std::string bundle_identifier, bool playing, std::string title) {
    AdapterData result;
    result.bundle_identifier = std::move(bundle_identifier);
    result.playing = playing;
    result.title = std::move(title);
    return result;
}

// Text for failure messages: "none" for a dropped line, otherwise the bundle identifier, "playing"
// or "paused", and the title or "-".
std::string describe(const std::shared_ptr<AdapterData>& result) {
    if (result == nullptr) {
        return "none";
    }
    return result->bundle_identifier + (result->playing ? " playing " : " paused ") +
           result->title.value_or("-");
}

// One line to parse and what must follow from it. When expected holds no value, the line is
// dropped and the result is null.
struct ParseCase {
    const char* name;
    std::string line;
    // Whether parsing gets a copy of previous_data as the state a diff applies to.
    bool with_previous;
    // The log line, when one is expected ("" for none).
    std::string log;
    std::optional<AdapterData> expected;
};

TEST(AdapterOutput, ParsesEveryKindOfLine) {
    // The state that diffs apply to in the cases below.
    const auto previous_data = [] {
        auto previous = data("com.example.previous", false, "Old");
        previous.artist = "Old artist";
        previous.duration = 1000000;
        return previous;
    }();
    // The expected result of the "every key" case. An elapsedTimeMicros of 1500.9 comes out as
    // 1500, the Base64 text "AQID" as the bytes 1, 2 and 3, and the unknown "genre" key is
    // ignored.
    const auto full = [] {
        auto all = data("com.example.full", true, "Title");
        all.artist = "Artist";
        all.album = "Album";
        all.duration = 200000000;
        all.elapsed_time = 1500;
        all.timestamp = 1700000000123456;
        all.artwork_mime_type = "image/png";
        all.artwork_data = std::vector<std::uint8_t>{1, 2, 3};
        return all;
    }();
    // A copy of previous_data with one change applied: what a diff that makes that change must
    // produce.
    const auto with = [&](auto change) {
        auto changed = previous_data;
        change(changed);
        return changed;
    };
    // Forty characters of artwork text, which the log shows as its first 16 followed by "<24 more
    // bytes>".
    const std::string artwork40(40, 'A');
    const std::vector<ParseCase> cases = {
        {"a minimal full payload",
         line_of("false", R"({"bundleIdentifier":"com.a","playing":true,"title":"T"})"), true, "",
         data("com.a", true, "T")},
        {"every key",
         line_of("false",
                 R"({"bundleIdentifier":"com.example.full","playing":true,"title":"Title","artist":"Artist",)"
                 R"("album":"Album","durationMicros":200000000,"elapsedTimeMicros":1500.9,)"
                 R"("timestampEpochMicros":1700000000123456,"artworkMimeType":"image/png",)"
                 R"("artworkData":"AQID","genre":"ignored"})"),
         false, "", full},
        {"playing as a number", line_of("0", R"({"bundleIdentifier":"com.a","playing":2,"title":"T"})"),
         false, "", data("com.a", true, "T")},
        {"a diff changes only what it holds, nulls included",
         line_of("true", R"({"title":"New","artist":null,"durationMicros":null,"playing":1})"), true,
         R"(WARNING MediaRemoteAdapter: Adapter output payload has bad key data types: {"artist":null,)",
         with([](AdapterData& d) {
             // The null artist and duration are logged as bad types and left out, so those two
             // keep their previous values; a playing flag of 1 counts as true.
             d.title = "New";
             d.playing = true;
         })},
        {"a diff as a number", line_of("1", R"({"album":"Album"})"), true, "",
         with([](AdapterData& d) { d.album = "Album"; })},
        {"a diff without previous data", line_of("true", R"({"title":"New"})"), false,
         "ERROR MediaRemoteAdapter: Got a diff without previous data", std::nullopt},
        {"a value of the wrong type is left out",
         line_of("false",
                 R"({"bundleIdentifier":"com.a","playing":false,"title":"T","durationMicros":"200"})"),
         false,
         R"(WARNING MediaRemoteAdapter: Adapter output payload has bad key data types: {"bundleIdentifier":"com.a",)"
         R"("durationMicros":"200","playing":false,"title":"T"})",
         data("com.a", false, "T")},
        {"artwork that is not Base64", line_of("true", R"({"artworkData":"!!!!"})"), true, "",
         with([](AdapterData& d) { d.artwork_data = std::vector<std::uint8_t>(); })},
        {"a full payload without a playing flag",
         line_of("false", R"({"bundleIdentifier":"com.a","title":"T"})"), true,
         R"(ERROR MediaRemoteAdapter: Adapter output payload has missing keys: {"bundleIdentifier":"com.a","title":"T"})",
         std::nullopt},
        {"a null title",
         line_of("false", R"({"bundleIdentifier":"com.a","playing":true,"title":null,"artworkData":")" +
                              artwork40 + R"("})"),
         true,
         R"(ERROR MediaRemoteAdapter: Adapter output payload has bad mandatory key data types: )"
         R"({"artworkData":"AAAAAAAAAAAAAAAA...<24 more bytes>...","bundleIdentifier":"com.a","playing":true,)"
         R"("title":null})",
         std::nullopt},
        {"not JSON", "{\"type\":", true,
         "ERROR MediaRemoteAdapter: Failed to parse adapter output: ", std::nullopt},
        {"a bare number", "42", true,
         "ERROR MediaRemoteAdapter: Failed to parse adapter output: ", std::nullopt},
        {"an array", "[1]", true, "ERROR MediaRemoteAdapter: Adapter output is not a dictionary",
         std::nullopt},
        {"no payload", R"({"type":"data","diff":false})", true,
         "ERROR MediaRemoteAdapter: Adapter output is missing a required root key", std::nullopt},
        {"a payload that is no object", R"({"type":"data","diff":false,"payload":[]})", true,
         "ERROR MediaRemoteAdapter: Adapter output has bad root key data types", std::nullopt},
        {"a diff flag that is text", R"({"type":"data","diff":"no","payload":{}})", true,
         "ERROR MediaRemoteAdapter: Adapter output has bad root key data types", std::nullopt},
        {"another type", R"({"type":"status","diff":false,"payload":{}})", true,
         "ERROR MediaRemoteAdapter: Unexpected adapter output type: status", std::nullopt},
        {"a number out of range", "1e999", true,
         "ERROR MediaRemoteAdapter: Failed to parse adapter output: [json.exception.out_of_range.406]",
         std::nullopt},
        {"a payload number out of range", line_of("true", R"({"durationMicros":1e400})"), true,
         "ERROR MediaRemoteAdapter: Failed to parse adapter output: [json.exception.out_of_range.406]",
         std::nullopt},
        // Copying or printing the payload for the log would recurse once per level.
        {"a title nested too deep",
         line_of("false", R"({"title":)" + std::string(200000, '[') + std::string(200000, ']') + "}"), true,
         "ERROR MediaRemoteAdapter: Failed to parse adapter output: the text nests deeper than 32 levels",
         std::nullopt},
    };
    // Each case gets a fresh copy of previous_data, so a diff applied in place in one case cannot
    // reach the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto previous = c.with_previous ? std::make_shared<AdapterData>(previous_data) : nullptr;
        test::LogCapture log;
        const auto result = parse_adapter_output(c.line, previous);
        // An empty expected log means nothing at all may be logged.
        if (c.log.empty()) {
            EXPECT_EQ(log.text(), "");
        } else {
            EXPECT_TRUE(log.contains(c.log)) << log.text();
        }
        if (!c.expected) {
            EXPECT_EQ(result, nullptr) << describe(result);
            // A dropped line must leave the previous data exactly as it was.
            if (previous != nullptr) {
                EXPECT_EQ(*previous, previous_data) << "a line that is dropped changes nothing";
            }
            continue;
        }
        ASSERT_NE(result, nullptr);
        EXPECT_TRUE(*result == *c.expected) << describe(result);
        // Whether the case is a diff is read from the line's text. A diff must return the very
        // object it was given, updated in place, while a full line must return a new one.
        const bool diff = c.line.find(R"("diff":true)") != std::string::npos ||
                          c.line.find(R"("diff":1)") != std::string::npos;
        EXPECT_EQ(result == previous, diff) << "a diff changes the previous data in place";
    }
}

TEST(AdapterOutput, MandatoryAndIdentifyingKeys) {
    // Mandatory keys must be present and non-null; identifying keys are the ones listed second.
    EXPECT_THAT(mandatoryPayloadKeys(), ElementsAre("bundleIdentifier", "title", "playing"));
    EXPECT_THAT(identifyingPayloadKeys(), ElementsAre("bundleIdentifier", "title", "artist", "album"));
    // An empty title and a playing flag of 0 still count as set. A null title, or a missing one,
    // does not.
    EXPECT_TRUE(allMandatoryPayloadKeysSet(
        nlohmann::json::parse(R"({"bundleIdentifier":"a","title":"","playing":0})")));
    EXPECT_FALSE(allMandatoryPayloadKeysSet(
        nlohmann::json::parse(R"({"bundleIdentifier":"a","title":null,"playing":0})")));
    EXPECT_FALSE(
        allMandatoryPayloadKeysSet(nlohmann::json::parse(R"({"bundleIdentifier":"a","playing":0})")));
}

// m_lines collects, in order, the lines the reader delivers.
class AdapterLineReader : public testing::Test {
protected:
    std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

    std::vector<std::string> m_lines;
};

TEST_F(AdapterLineReader, SplitsOnLineFeedsOnlyHoweverTheBytesArrive) {
    // Only a line feed ends a line. Empty lines are not delivered, a carriage return stays in its
    // line, and the trailing "unfinished" is never delivered, even after finish(). A chunk size of
    // 1 splits the two-byte é across reads, and the lines must still come out whole.
    const std::string output = "\n\none\n\n\ntwo\r\nthr\xC3\xA9\ne\nunfinished";
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{5}, output.size()}) {
        SCOPED_TRACE(chunk);
        m_lines.clear();
        LineReader reader([this](std::string_view line) { m_lines.emplace_back(line); });
        for (std::size_t offset = 0; offset < output.size(); offset += chunk) {
            reader.receive(bytes(output.substr(offset, chunk)));
        }
        reader.finish();
        // Once finish() has run, the completion is already ready, with no wait.
        EXPECT_TRUE(reader.completion().wait_for(std::chrono::seconds(0)));
        EXPECT_THAT(m_lines, ElementsAre("one", "two\r", "thr\xC3\xA9", "e"));
    }
}

TEST_F(AdapterLineReader, DropsLinesThatAreTooLongOrNotText) {
    int dropped = 0;
    // A limit of 16 bytes. The third argument is called once for each dropped line.
    LineReader reader([this](std::string_view line) { m_lines.emplace_back(line); }, 16, [&] { ++dropped; });
    test::LogCapture log;
    // Seventeen x's exceed the limit and are dropped, while exactly 16 z's are kept, so the limit
    // itself is allowed.
    reader.receive(bytes("short\n" + std::string(17, 'x') + "\nafter\n" + std::string(16, 'z') + "\n"));
    // A line that grows too long across reads is dropped up to its end.
    reader.receive(bytes(std::string(10, 'y')));
    // The y's reach 33 bytes over four reads and count as one dropped line with one warning.
    // Together with the 17 x's and the bad-UTF-8 line, that makes 3 drops: 2 for length and 1 for
    // encoding.
    reader.receive(bytes(std::string(10, 'y')));
    reader.receive(bytes(std::string(10, 'y')));
    reader.receive(bytes("yyy\nbad \xC3\x28 text\nok\n"));
    EXPECT_THAT(m_lines, ElementsAre("short", "after", std::string(16, 'z'), "ok"));
    EXPECT_EQ(dropped, 3);
    EXPECT_EQ(log.count("WARNING MediaRemoteAdapter: Dropping an output line of more than 16 bytes"), 2);
    EXPECT_EQ(log.count("WARNING MediaRemoteAdapter: Dropping an output line that is not UTF-8 text"), 1);
}

TEST_F(AdapterLineReader, MemoryStaysBoundedWhileALineHasNoEnd) {
    // Twice the retained capacity, so a line longer than that must be discarded rather than
    // buffered.
    constexpr std::size_t limit = 2 * LineReader::retained_capacity;
    LineReader reader([this](std::string_view line) { m_lines.emplace_back(line); }, limit);
    test::LogCapture log;
    // Ninety-six chunks of 64 KiB, 6 MiB in all, with no line feed; after every chunk the buffer's
    // capacity must stay within the limit.
    const std::vector<std::uint8_t> chunk(64 * 1024, 'a'); // what the pipe hands over at most
    for (int i = 0; i < 96; ++i) {
        reader.receive(chunk);
        ASSERT_LE(reader.buffer_capacity(), limit) << "after " << i + 1 << " chunks";
    }
    // The line feed ends the overlong line, which is dropped, and "after" is delivered as usual.
    reader.receive(bytes("\nafter\n"));
    EXPECT_THAT(m_lines, ElementsAre("after"));

    // A long line that fits is gathered across reads; the buffer shrinks back once it is done.
    const std::string long_line(limit, 'b');
    for (std::size_t offset = 0; offset < long_line.size(); offset += chunk.size()) {
        reader.receive(bytes(long_line.substr(offset, chunk.size())));
    }
    reader.receive(bytes("\n"));
    ASSERT_EQ(m_lines.size(), 2u);
    EXPECT_EQ(m_lines[1], long_line);
    EXPECT_LE(reader.buffer_capacity(), LineReader::retained_capacity);
}

} // namespace
