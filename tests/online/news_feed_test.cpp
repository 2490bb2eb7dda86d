/*
 * Tests news feed handling in two layers. select_current_news_entry picks one entry from feed JSON
 * for a given time. NewsFeed fetches the feed and its banner image from a local TLS server, picks
 * texts for a UI language, applies an entry's filters, and reports failures through a callback.
 * The fixture serves whatever `feed` holds when a request arrives. Tests therefore edit `entry`,
 * call update_feed, and only then build a NewsFeed with make_feed.
 */
#include "online/news_feed.h"

#include <QBuffer>
#include <QImage>

#include <date/date.h>
#include <gtest/gtest.h>

#include "support/http_server.h"
#include "support/log_capture.h"

namespace {

using nlohmann::json;
using online::NewsTime;

// Reads the fixed UTC form used throughout, such as "2024-05-01T08:00:00Z", into a NewsTime that
// starts value-initialised.
NewsTime at(const std::string& text) {
    NewsTime time{};
    std::istringstream stream(text);
    stream >> date::parse("%FT%TZ", time);
    return time;
}

// Encodes a real 4×2 PNG in memory. The banner then decodes, and its size can be checked against
// QSize(4, 2).
std::string png_bytes() {
    QImage image(4, 2, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Folds every outcome into one string so a single table can hold successes and failures alike. It
// returns the chosen id as JSON text (such as "9" or "5.5e+85"), "none" when nothing is current,
// or the exception message.
std::string selected_id(const json& feed, const std::string& now) {
    try {
        const auto entry = online::select_current_news_entry(feed.dump(), at(now));
        return entry ? entry->at("id").dump() : "none";
    } catch (const std::exception& e) {
        return e.what();
    }
}

// The highest id among published, current entries wins, whatever the array order: 3, 9, 5 gives 9.
// A startTime on the next day excludes an entry, and so does an endTime equal to now. An
// unparsable endTime ruled out 9 here, while an unparsable startTime left 5 eligible. Wrongly
// typed or missing fields throw, with the prefix added.
TEST(NewsFeedTest, TheNewestPublishedEntryThatIsCurrentIsChosen) {
    // Sets published to true but keeps any other meta keys given, such as startTime.
    const auto published = [](int id, json meta = json::object()) {
        meta["published"] = true;
        return json{{"id", id}, {"meta", meta}};
    };
    const std::string now = "2024-05-01T08:00:00Z";
    struct Case {
        json news;
        std::string chosen;
    };
    const Case cases[] = {
        {json::array({published(3), published(9), published(5)}), "9"},
        {json::array({published(9, {{"startTime", "2024-05-02T00:00:00Z"}}), published(5)}), "5"},
        {json::array({published(9, {{"endTime", now}}), published(5)}), "5"},
        {json::array({published(9, {{"endTime", "garbage"}}), published(5, {{"startTime", "garbage"}})}), "5"},
        {json::array({json{{"id", 9}, {"meta", {{"published", false}}}}, published(2)}), "2"},
        {json::array(), "none"},
        {json::array({json{{"id", "9"}, {"meta", {{"published", true}}}}}),
         "Failed to parse news JSON: [json.exception.type_error.302] type must be number, but is string"},
        {json::array({json{{"id", 9}, {"meta", {{"published", "yes"}}}}}),
         "Failed to parse news JSON: [json.exception.type_error.302] type must be boolean, but is string"},
        {json::array({json{{"id", 9}}}), "Failed to parse news JSON: [json.exception.out_of_range.403] key 'meta' not found"},
        // Beyond 32 bits: ordered as a number, read without undefined behaviour (a fuzz seed guards it).
        {json::array({json{{"id", 5.5e85}, {"meta", {{"published", true}}}}, published(4)}), "5.5e+85"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(selected_id({{"news", c.news}}, now), c.chosen) << c.news.dump();
    }
    // A json built from a string literal dumps as a quoted JSON string rather than an object, so
    // only the message prefix is checked.
    EXPECT_EQ(selected_id("not json", now).rfind("Failed to parse news JSON: ", 0), 0u);
}

class NewsFeedServerTest : public ::testing::Test {
protected:
    // The handlers capture `this` and read `feed` and `content_type` on each request. Changes made
    // by a test body after construction therefore reach later fetches.
    NewsFeedServerTest() {
        server.get("/v1/static/news.min.json",
                   [this](auto&, auto& response) { response.set_content(feed.dump(), content_type); });
        server.get("/banner.png", [](auto&, auto& response) { response.set_content(png_bytes(), "image/png"); });
        server.get("/not-an-image", [](auto&, auto& response) { response.set_content("GIF89a?", "image/gif"); });
        // Title and banner exist only in English, so German falls back for them. Of the three
        // buttons, one is labelled only in German and one only in English.
        entry = {{"id", 41},
                 {"meta", {{"published", true}, {"popup", true}}},
                 {"shortTitle", {{"en", "Short"}, {"de", "Kurz"}}},
                 {"title", {{"en", "Title <b>"}}},
                 {"content", {{"en", "Hello"}, {"de", "Hallo"}}},
                 {"banner", {{"en", server.base_url() + "/banner.png"}}},
                 {"buttons",
                  {{{"label", {{"en", "Read"}, {"de", "Lesen"}}}, {"url", "https://x/read"}, {"aside", false}},
                   {{"label", {{"de", "Nur Deutsch"}}}, {"url", "https://x/de"}, {"aside", true}},
                   {{"label", {{"en", "Later"}}}, {"url", "https://x/later"}, {"aside", true}}}}};
        update_feed();
    }

    // `feed` holds a copy of `entry`, so each edit to `entry` needs this call before the next
    // fetch.
    void update_feed() { feed = {{"news", json::array({entry})}}; }

    // Each call builds a fresh NewsFeedCache, so no fetched feed carries over between NewsFeed
    // objects. A null cancellation means the fetch is not cancellable. Each reported error's
    // metadata is appended to `errors`.
    online::NewsFeed make_feed(const std::string& language,
                               const std::shared_ptr<online::Cancellation>& feed_cancellation = {},
                               const std::shared_ptr<online::Cancellation>& banner_cancellation = {}) {
        online::NewsFeedOptions options;
        options.base_url = server.base_url();
        options.feed_fetch.cancellation = feed_cancellation;
        options.banner_fetch.cancellation = banner_cancellation;
        return online::NewsFeed(std::make_shared<online::NewsFeedCache>(options), language,
                                [this](const online::NewsError& error) { errors.push_back(error.metadata); });
    }

    test::HttpServer server{test::HttpServer::Transport::Tls};
    json entry;
    json feed;
    std::string content_type = "application/json";
    std::vector<json> errors;
};

// In German, the shown texts use German where it exists and English otherwise. The German-only
// button is dropped because its English label is missing, while "Later" keeps its English label.
// That lookup failure is both logged and passed to the callback once, tagged with language "en".
TEST_F(NewsFeedServerTest, TextsComeInTheUiLanguageWithEnglishAsFallback) {
    test::LogCapture log;
    auto german = make_feed("de").load_latest_news_entry_info(true);
    ASSERT_TRUE(german);
    EXPECT_EQ(german->id, 41);
    EXPECT_TRUE(german->popup);
    EXPECT_EQ(german->short_title, "Kurz");
    EXPECT_EQ(german->title, QString("Title <b>"));
    EXPECT_EQ(german->content, "Hallo");
    EXPECT_EQ(german->language, "de");
    EXPECT_FALSE(german->urgent);
    EXPECT_EQ(german->banner.size(), QSize(4, 2));
    ASSERT_EQ(german->buttons.size(), 2u);
    EXPECT_EQ(german->buttons[0].label, "Lesen");
    EXPECT_EQ(german->buttons[0].english_label, "Read");
    EXPECT_EQ(german->buttons[1].label, "Later");
    EXPECT_TRUE(german->buttons[1].aside);
    // The German-only button failed its English lookup.
    EXPECT_TRUE(log.contains("ERROR News: No label found for news with ID 41"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], json({{"error", "No label found for news with ID 41"}, {"language", "en"}}));

    // An empty UI language yields English. Loading with false passes no further error to the
    // callback, even though the same entry is read again.
    auto untranslated = make_feed("").load_latest_news_entry_info(false);
    ASSERT_TRUE(untranslated);
    EXPECT_EQ(untranslated->short_title, "Short");
    EXPECT_EQ(untranslated->language, "en");
    EXPECT_EQ(errors.size(), 1u); // not asked to send
}

// A single string works like a one-element operatingSystems list, and the tests expect only lists
// including "mac" to pass. An empty UI language passes an en/fr language filter, as it does when
// resolved to English. Filters that are not an object are ignored.
TEST_F(NewsFeedServerTest, FiltersLimitEntriesToTheSystemAndTheUiLanguage) {
    struct Case {
        json filters;
        std::string language;
        bool shown;
    };
    const Case cases[] = {
        {{{"operatingSystems", {"win", "mac"}}}, "de", true},
        {{{"operatingSystems", "mac"}}, "de", true},
        {{{"operatingSystems", {"win"}}}, "de", false},
        {{{"languages", {"en", "fr"}}}, "de", false},
        {{{"languages", {"en", "fr"}}}, "", true},
        {{{"languages", {"de"}}}, "de", true},
        {"not an object", "de", true},
    };
    for (const auto& c : cases) {
        entry["meta"]["filters"] = c.filters;
        update_feed();
        // A fresh capture per case, so the "filtered out" check sees only this case's log.
        test::LogCapture log;
        EXPECT_EQ(make_feed(c.language).load_latest_news_entry_info(true).has_value(), c.shown) << c.filters.dump();
        EXPECT_EQ(log.contains("INFO News: Not showing news with ID 41 (filtered out)"), !c.shown);
    }
}

TEST_F(NewsFeedServerTest, IncompleteEntriesAndBadBannersShowNothing) {
    // Without content the entry is not shown, and the missing content is reported as an error.
    entry.erase("content");
    update_feed();
    EXPECT_FALSE(make_feed("en").load_latest_news_entry_info(true));
    EXPECT_EQ(errors.back().at("error"), "No content found for news with ID 41");

    // Content is restored so that the banner is the only failing part in the cases below.
    entry["content"] = {{"en", "Hello"}};
    struct Case {
        std::string banner;
        std::string error;
    };
    // Each expected error is only the start of the message; more detail follows the trailing ": ".
    // The checks below therefore test for a prefix with rfind(..., 0) == 0.
    const Case cases[] = {
        {server.base_url() + "/not-an-image", "Failed to load banner image: Failed to decode image: "},
        {server.base_url() + "/missing.png", "Failed to load banner image: Unexpected status code 404: "},
        {"http://127.0.0.1:1/banner.png", "Failed to load banner image: Refusing a non-https address: "},
    };
    for (const auto& c : cases) {
        entry["banner"] = {{"en", c.banner}};
        update_feed();
        test::LogCapture log;
        EXPECT_FALSE(make_feed("en").load_latest_news_entry_info(true));
        EXPECT_EQ(errors.back().at("error").get<std::string>().rfind(c.error, 0), 0u) << errors.back().dump();
        EXPECT_TRUE(log.contains("ERROR News: " + c.error));
    }
}

// A charset parameter on the content type is accepted, but text/html is refused. The message nests
// the fetch error inside two prefixes, both in the log and in the reported error.
TEST_F(NewsFeedServerTest, TheFeedMustBeJsonWhateverItsParameters) {
    content_type = "application/json; charset=utf-8";
    EXPECT_TRUE(make_feed("en").load_latest_news_entry_info(true));

    content_type = "text/html";
    test::LogCapture log;
    EXPECT_FALSE(make_feed("en").load_latest_news_entry_info(true));
    EXPECT_TRUE(log.contains("ERROR News: Failed to load latest news entry: Failed to load news JSON: "
                             "Unexpected content type text/html"));
    EXPECT_EQ(errors.back(), json({{"error", "Failed to load latest news entry: Failed to load news JSON: "
                                              "Unexpected content type text/html"}}));
}

// Both loads use the same NewsFeed. The feed is requested once, so the second load uses the cached
// copy, while the banner is fetched anew each time.
TEST_F(NewsFeedServerTest, TheFeedIsFetchedOnceAMinuteTheBannerEveryTime) {
    auto feed_reader = make_feed("en");
    EXPECT_TRUE(feed_reader.load_latest_news_entry_info(false));
    EXPECT_TRUE(feed_reader.load_latest_news_entry_info(false));
    int feeds = 0;
    int banners = 0;
    for (const auto& request : server.requests()) {
        feeds += request.path == "/v1/static/news.min.json";
        banners += request.path == "/banner.png";
    }
    EXPECT_EQ(feeds, 1);
    EXPECT_EQ(banners, 2);
}

// A cancellation that is already cancelled goes to just one of the two fetches per case. The load
// then shows nothing, yet passes no error to the callback and logs no ERROR line, only the INFO
// note.
TEST_F(NewsFeedServerTest, ACancelledDownloadIsNoFailure) {
    // What the application's quit or reload does to a download that is under way.
    const auto cancelled = std::make_shared<online::Cancellation>();
    cancelled->cancel();
    struct Case {
        std::string download;
        std::shared_ptr<online::Cancellation> feed;
        std::shared_ptr<online::Cancellation> banner;
    };
    const Case cases[] = {{"the feed", cancelled, nullptr}, {"the banner", nullptr, cancelled}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.download);
        test::LogCapture log;
        EXPECT_FALSE(make_feed("en", c.feed, c.banner).load_latest_news_entry_info(true));
        EXPECT_TRUE(errors.empty()) << errors.front().dump();
        EXPECT_FALSE(log.contains("ERROR")) << log.text();
        EXPECT_TRUE(log.contains("INFO News: Loading the latest news entry was cancelled")) << log.text();
    }
    // The same feed without the cancellation is shown.
    EXPECT_TRUE(make_feed("en").load_latest_news_entry_info(true));
}

} // namespace
