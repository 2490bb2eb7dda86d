/*
 * Checks how make_news_event turns a kind, an optional news id and metadata into an event, with
 * one NewsEventFilter carried across calls deciding which repeats are dropped. The first test runs
 * a sequence of events through a single filter and expects each one to be sent or not. The second
 * checks the event's name and its metadata text. That text has sorted keys and no spaces, and
 * gains news_id, operating_system and version entries.
 */
#include "online/news_events.h"

#include <gtest/gtest.h>

namespace {

using online::make_news_event;
using online::NewsEventFilter;

// All steps share one filter, so each expectation depends on the steps before it. A repeated
// popup_opened, popup_viewed or settings_opened for id 7 is dropped even when its metadata
// differs, while id 8 counts as new. A link_clicked for the same URL is dropped whatever its
// "where", and one without a URL, or with non-object metadata, is never sent. An error is sent
// each time, with or without an id.
TEST(NewsEventsTest, RepeatsWithinTheProcessAreSuppressedByTheirRule) {
    NewsEventFilter filter;
    struct Step {
        std::optional<std::int32_t> id;
        std::string kind;
        nlohmann::json metadata;
        bool sent;
    };
    const Step steps[] = {
        {7, "popup_opened", online::popup_opened_metadata("de", false), true},
        {7, "popup_opened", online::popup_opened_metadata("de", true), false},
        {8, "popup_opened", online::popup_opened_metadata("de", false), true},
        {7, "popup_viewed", online::popup_viewed_metadata("de", 3, online::NewsEventPoint::AtAppStart), true},
        {7, "popup_viewed", online::popup_viewed_metadata("de", 9, online::NewsEventPoint::Other), false},
        {7, "settings_opened", online::settings_opened_metadata("de"), true},
        {7, "settings_opened", online::settings_opened_metadata("de"), false},
        {7, "link_clicked", online::link_clicked_metadata("https://a", "popup", "de"), true},
        {7, "link_clicked", online::link_clicked_metadata("https://a", "settings", "de"), false},
        {7, "link_clicked", online::link_clicked_metadata("https://b", "popup", "de"), true},
        {7, "link_clicked", {{"where", "popup"}}, false},
        {7, "link_clicked", "https://c", false},
        {7, "error", {{"error", "same"}}, true},
        {7, "error", {{"error", "same"}}, true},
        {std::nullopt, "error", {{"error", "same"}}, true},
        {std::nullopt, "error", {{"error", "same"}}, true},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(make_news_event(filter, step.id, step.kind, step.metadata).has_value(), step.sent)
            << step.kind << " " << step.metadata.dump();
    }
}

// The expected event name is the kind prefixed with "news_".
TEST(NewsEventsTest, EventsCarryVersionAndNewsIdInSortedCompactJson) {
    NewsEventFilter filter;
    const auto opened = make_news_event(filter, 12, "popup_opened", online::popup_opened_metadata("pt-PT", true));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->name, "news_popup_opened");
    EXPECT_EQ(opened->metadata, R"({"language":"pt-PT","news_id":12,"operating_system":"mac",)"
                                R"("version":"2.3.2","via_news_hint":true})");

    // A caller-supplied "version" is overwritten by the build's own value, and an event without an
    // id gets no news_id key.
    const auto error = make_news_event(filter, std::nullopt, "error", {{"error", "x"}, {"version", "spoofed"}});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->metadata, R"({"error":"x","version":"2.3.2"})");

    const auto viewed =
        make_news_event(filter, 12, "popup_viewed", online::popup_viewed_metadata("en", 42, online::NewsEventPoint::AfterDeviceSleep));
    // NewsEventPoint::AfterDeviceSleep is written as "when":"after_device_sleep", next to the
    // caller's seconds_shown.
    EXPECT_EQ(viewed->metadata, R"({"language":"en","news_id":12,"operating_system":"mac","seconds_shown":42,)"
                                R"("version":"2.3.2","when":"after_device_sleep"})");
}

} // namespace
