/*
 * Pins the exact JSON text that the versioned serializer writes for the stats document with indent
 * 2, and how reading treats defaults, times, discovered players, numbers and broken input. Two
 * helpers wrap one serializer for writing and reading, so tests can compare round trips as text.
 * stats_from starts from a default Stats, so keys absent from the text keep their defaults. Times
 * are written in UTC with six fraction digits, and unreadable time texts read as the epoch. A
 * parameterised table at the end lists inputs that must throw, each with a fragment of its
 * message, or must load.
 */
#include <chrono>
#include <string>

#include <date/date.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/serializer.h"
#include "config/stats_config_version.h"
#include "util/exception.h"

namespace {

using Stats = StatsConfigVersion<1>;
using testing::HasSubstr;
using namespace std::chrono_literals;
using namespace std::string_literals;

// Indent width 2 gives the two-space layout in which the expected texts below are written.
std::string stats_text(const Stats& stats) {
    return JsonVersionedConfigSerializer<Stats>(2).serialize(stats);
}

Stats stats_from(const std::string& text) {
    Stats stats;
    JsonVersionedConfigSerializer<Stats>(2).deserialize(text, stats);
    return stats;
}

// Builds a UTC time point from a calendar day plus a time of day; for example, 2024/3/5 with 7h +
// 8min + 9s + 120us writes as 2024-03-05T07:08:09.000120Z.
Stats::TimePoint at(date::sys_days day, std::chrono::microseconds time_of_day) {
    return Stats::TimePoint(day) + time_of_day;
}

// Unset optional times write null and lists write empty arrays; the news ids don't appear at all
// at their defaults.
const char* const default_stats_text = R"({
  "version": 1,
  "last_used_version": "0.0.0",
  "application_install_time": null,
  "last_activity_report_time": null,
  "last_discord_invite_notification_time": null,
  "last_donate_notification_time": null,
  "autostart_automatically_enabled": false,
  "musicbrainz_disabled": false,
  "update_failure_count": 0,
  "next_update_attempt_after": null,
  "update_error_history": [],
  "discovered_players": []
})";

TEST(StatsDocument, DefaultValueIsWrittenExactly) {
    EXPECT_EQ(stats_text(Stats{}), default_stats_text);
    // A document holding only the version reads as the default value, so every other key is
    // optional.
    EXPECT_EQ(stats_text(stats_from(R"({"version": 1})")), default_stats_text);
}

TEST(StatsDocument, EveryMemberSurvivesARoundTripInWriterOrder) {
    Stats stats;
    stats.application_install_time = at(date::year{2024} / 3 / 5, 7h + 8min + 9s + 120us);
    // The epoch is a set value and writes as a time, unlike an unset optional, which writes null.
    stats.last_activity_report_time = Stats::TimePoint{};
    stats.last_discord_invite_notification_time =
        at(date::year{1999} / 12 / 31, 23h + 59min + 59s + 999999us);
    stats.last_donate_notification_time = at(date::year{2024} / 2 / 29, 0s);
    stats.autostart_automatically_enabled = true;
    stats.musicbrainz_disabled = true;
    stats.update_failure_count = 3;
    stats.next_update_attempt_after = at(date::year{2030} / 1 / 1, 1s);
    // The non-ASCII entry is written as is, not as escapes, as the expected text shows.
    stats.update_error_history = {"timeout", "ünïcode"};
    stats.last_used_version = "2.3.2";
    // MediaInterface::None writes as null in the interface field.
    stats.discovered_players = {{MediaInterface::MacMediaRemote, "com.spotify.client", "Spotify"},
                                {MediaInterface::None, "x", "y"}};
    // A news id of 0 is written while the unset tray hint id is not; the expected text places the
    // ids after musicbrainz_disabled, which is the writer's order, not the order of assignment
    // here.
    stats.last_shown_news_popup_id = 0;
    stats.last_read_news_id_in_settings = 12;

    const std::string text = stats_text(stats);
    EXPECT_EQ(text, R"({
  "version": 1,
  "last_used_version": "2.3.2",
  "application_install_time": "2024-03-05T07:08:09.000120Z",
  "last_activity_report_time": "1970-01-01T00:00:00.000000Z",
  "last_discord_invite_notification_time": "1999-12-31T23:59:59.999999Z",
  "last_donate_notification_time": "2024-02-29T00:00:00.000000Z",
  "autostart_automatically_enabled": true,
  "musicbrainz_disabled": true,
  "last_shown_news_popup_id": 0,
  "last_read_news_id_in_settings": 12,
  "update_failure_count": 3,
  "next_update_attempt_after": "2030-01-01T00:00:01.000000Z",
  "update_error_history": [
    "timeout",
    "ünïcode"
  ],
  "discovered_players": [
    {
      "interface": "mac_mediaremote",
      "platform_id": "com.spotify.client",
      "display_name": "Spotify"
    },
    {
      "interface": null,
      "platform_id": "x",
      "display_name": "y"
    }
  ]
})");
    const Stats read = stats_from(text);
    EXPECT_EQ(read.application_install_time, stats.application_install_time);
    EXPECT_EQ(read.last_discord_invite_notification_time, stats.last_discord_invite_notification_time);
    EXPECT_EQ(read.discovered_players, stats.discovered_players);
    // Absent from the text, this id reads back as its default of -1.
    EXPECT_EQ(read.last_dismissed_news_tray_hint_id, -1);
    // Writing what was read gives the same text again.
    EXPECT_EQ(stats_text(read), text);
}

TEST(StatsDocument, TimeTexts) {
    struct Case {
        const char* text;
        Stats::TimePoint expected;
    };
    // A valid text needs the Z suffix and at most six fraction digits, and a shorter fraction such
    // as .5 means 500000us. Anything else reads as the epoch rather than failing the load,
    // including the impossible 2023-02-29, a missing Z and seven digits.
    const Case cases[] = {
        {"1970-01-01T00:00:00.000120Z", Stats::TimePoint(120us)},
        {"2024-01-01T10:00:00Z", at(date::year{2024} / 1 / 1, 10h)},
        {"2024-02-29T23:59:59.5Z", at(date::year{2024} / 2 / 29, 23h + 59min + 59s + 500000us)},
        {"2023-02-29T00:00:00Z", Stats::TimePoint{}},
        {"2024-01-01T10:00:00", Stats::TimePoint{}},
        {"2024-01-01T10:00:00.1234567Z", Stats::TimePoint{}},
        {"yesterday", Stats::TimePoint{}},
        {"", Stats::TimePoint{}},
        // A signed year is no time of the format; before year 0 it could not be written back either.
        {"-2024-03-05T07:08:09Z", Stats::TimePoint{}},
        {"+2024-03-05T07:08:09Z", Stats::TimePoint{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto stats =
            stats_from(R"({"version": 1, "application_install_time": ")" + std::string(c.text) + "\"}");
        EXPECT_EQ(stats.application_install_time, c.expected);
        // Every value read, including the epoch fallback, must be writable again.
        EXPECT_NO_THROW(stats_text(stats)) << "what is read can be written";
    }
    // The fallback holds for another time member too: "soon" writes back as the epoch.
    EXPECT_THAT(stats_text(stats_from(R"({"version": 1, "next_update_attempt_after": "soon"})")),
                HasSubstr("\"next_update_attempt_after\": \"1970-01-01T00:00:00.000000Z\""));
    // A JSON null reads as an unset time, not as the epoch.
    EXPECT_FALSE(stats_from(R"({"version": 1, "application_install_time": null})")
                     .application_install_time.has_value());
}

// Writing needs a four-digit year: a time in year 10000 throws util::exception, while 9999-12-31
// 23:00 is still written.
TEST(StatsDocument, TimesWithoutAFourDigitYearCannotBeWritten) {
    Stats stats;
    stats.application_install_time = at(date::year{10000} / 1 / 1, 0s);
    EXPECT_THAT([&] { stats_text(stats); },
                testing::ThrowsMessage<util::exception>("time_t value out of range"));
    stats.application_install_time = at(date::year{9999} / 12 / 31, 23h);
    EXPECT_NO_THROW(stats_text(stats));
}

TEST(StatsDocument, BrokenDiscoveredPlayersAreDroppedQuietly) {
    // Each value is broken in its own way: not an array, an entry missing display_name, a
    // non-object entry, a bare string, members of the wrong types. Each empties the list without
    // failing the load or touching last_used_version.
    for (const std::string players :
         {R"({})", R"([{"interface": "mac_mediaremote", "platform_id": "a"}])", R"([1])", R"("x")",
          R"([{"interface": 1, "platform_id": 2, "display_name": 3}])"}) {
        SCOPED_TRACE(players);
        const auto stats = stats_from(
            R"({"version": 1, "last_used_version": "1.0.0", "discovered_players": )" + players + "}");
        EXPECT_TRUE(stats.discovered_players.empty());
        EXPECT_EQ(stats.last_used_version, "1.0.0");
    }
    // An unknown interface text keeps the entry, with MediaInterface::None as its interface.
    const auto unknown_interface = stats_from(
        R"({"version": 1, "discovered_players": [{"interface": "amiga", "platform_id": "a", "display_name": "b"}]})");
    ASSERT_EQ(unknown_interface.discovered_players.size(), 1u);
    EXPECT_EQ(unknown_interface.discovered_players[0].interface, MediaInterface::None);
}

TEST(StatsDocument, NewsIdsAndNumbersConvertLikeTheJsonLibrary) {
    // Booleans and floats are accepted where numbers are read: true reads as 1, 7.9 and 2.7
    // truncate to 7 and 2, and a version of true counts as 1.
    const auto stats = stats_from(R"({"version": true, "last_shown_news_popup_id": true,
        "last_dismissed_news_tray_hint_id": 7.9, "last_read_news_id_in_settings": -4, "update_failure_count": 2.7})");
    EXPECT_EQ(stats.last_shown_news_popup_id, 1);
    EXPECT_EQ(stats.last_dismissed_news_tray_hint_id, 7);
    EXPECT_EQ(stats.last_read_news_id_in_settings, -4);
    EXPECT_EQ(stats.update_failure_count, 2u);
    // The negative id -4 is read but left out when the document is written.
    EXPECT_THAT(stats_text(stats), testing::Not(HasSubstr("last_read_news_id_in_settings")));
    EXPECT_EQ(stats_from(R"({"version": 1, "update_failure_count": true})").update_failure_count, 1u);
}

TEST(StatsDocument, TzdataVersionIsReadButNeverWritten) {
    const auto stats = stats_from(R"({"version": 1, "tzdata_application_version": "2024a"})");
    EXPECT_EQ(stats.tzdata_application_version, "2024a");
    // tzdata_application_version is kept in memory only; writing drops the key.
    EXPECT_THAT(stats_text(stats), testing::Not(HasSubstr("tzdata")));
}

// One table row: name becomes the test name and error is a fragment expected in the exception
// message.
struct BadInput {
    const char* name;
    std::string text;
    const char* error; // null: loads
};

class StatsBadInput : public testing::TestWithParam<BadInput> {};

TEST_P(StatsBadInput, FailsWithTheDocumentsErrorOrLoads) {
    if (GetParam().error == nullptr) {
        EXPECT_NO_THROW(stats_from(GetParam().text));
        return;
    }
    // FAIL() returns from the test body, so a load that succeeds is reported without reaching the
    // catch.
    try {
        stats_from(GetParam().text);
        FAIL() << "loaded";
    } catch (const std::exception& e) {
        EXPECT_THAT(e.what(), HasSubstr(GetParam().error));
    }
}

// A version of false fails as a mismatch while the string "1" fails on its type, because booleans
// convert to numbers and strings don't. A NUL inside a string is a parse error, while a NUL after
// a complete document has its own message. Unknown keys, nulls for optional members and a 4 MiB
// history entry (4 << 20 bytes) all load.
INSTANTIATE_TEST_SUITE_P(
    Table, StatsBadInput,
    testing::Values(
        BadInput{"Empty", "", "parse_error"}, BadInput{"NotJson", "stats", "parse_error"},
        BadInput{"RootArray", "[]", "cannot use at() with array"},
        BadInput{"NoVersion", R"({"last_used_version": "1"})", "key 'version' not found"},
        BadInput{"Version2", R"({"version": 2})", "stats version mismatch"},
        BadInput{"Version0", R"({"version": false})", "stats version mismatch"},
        BadInput{"VersionText", R"({"version": "1"})", "type must be number, but is string"},
        BadInput{"TzdataNumber", R"({"version": 1, "tzdata_application_version": 5})",
                 "type must be string, but is number"},
        BadInput{"TimeNumber", R"({"version": 1, "last_activity_report_time": 5})",
                 "type must be string, but is number"},
        BadInput{"BooleanText", R"({"version": 1, "musicbrainz_disabled": "no"})",
                 "type must be boolean, but is string"},
        BadInput{"NewsIdText", R"({"version": 1, "last_shown_news_popup_id": "3"})",
                 "type must be number, but is string"},
        BadInput{"HistoryObject", R"({"version": 1, "update_error_history": {}})",
                 "type must be array, but is object"},
        BadInput{"HistoryNumbers", R"({"version": 1, "update_error_history": [1]})",
                 "type must be string, but is number"},
        BadInput{"NulInsideText", "{\"version\": 1, \"last_used_version\": \"1\0\"}"s, "parse_error"},
        BadInput{"NulAfterDocument", "{\"version\": 1}\0garbage"s, "the document holds a NUL byte"},
        BadInput{"UnknownKeysAndNulls",
                 R"({"version": 1, "nope": [{}], "tzdata_application_version": null,
                                 "next_update_attempt_after": null, "discovered_players": null})",
                 nullptr},
        BadInput{"HugeText",
                 R"({"version": 1, "update_error_history": [")" + std::string(4 << 20, 'x') + R"("]})",
                 nullptr}),
    [](const testing::TestParamInfo<BadInput>& case_info) { return std::string(case_info.param.name); });

} // namespace
