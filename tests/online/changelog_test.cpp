/*
 * Tests the changelog helpers. They cut one version's notes, or a range of versions, out of the
 * markdown document, decide which lines count as version headings, and reshape notes so that an
 * intro moves above its heading. They also choose the range from the banner and upgrade state, and
 * find the banner image on disk. ChangelogCache downloads the document and keeps the result,
 * failures included. The last test runs Qt event loops to show that a download cancelled in one
 * application run is not kept for the next.
 */
#include "online/changelog.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "support/http_server.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using online::extract_changelog_version_text;

// Three sections, newest first, each separated from the next by a blank line.
const std::string document = "# Changelog\n"
                             "\n## 2.3.2\n- two\n"
                             "\n## 2.3.1\n- one\n"
                             "\n## 2.3.0\n- zero\n";

TEST(ChangelogTest, NotesAreCutBetweenVersionHeadings) {
    struct Case {
        std::string version;
        std::optional<std::string> end;
        bool inclusive;
        std::optional<std::string> text;
        std::string oldest;
    };
    // With no end, only the start version's section is cut. An end version is left out unless
    // inclusive is set. An end that never appears runs to the document's end. oldest_version is
    // the last heading included, for example "2.3.1" when 2.3.0 is excluded. "2.3" does not match
    // "2.3.2".
    const Case cases[] = {
        {"2.3.2", std::nullopt, false, "\n## 2.3.2\n- two\n\n", "2.3.2"},
        {"2.3.2", "2.3.0", false, "\n## 2.3.2\n- two\n\n## 2.3.1\n- one\n\n", "2.3.1"},
        {"2.3.2", "2.3.0", true, "\n## 2.3.2\n- two\n\n## 2.3.1\n- one\n\n## 2.3.0\n- zero\n\n", "2.3.0"},
        {"2.3.2", "2.3.1", true, "\n## 2.3.2\n- two\n\n## 2.3.1\n- one\n\n", "2.3.1"},
        {"2.3.1", "2.3.1", true, "\n## 2.3.1\n- one\n\n", "2.3.1"},
        {"2.3.2", "1.0.0", false, "\n## 2.3.2\n- two\n\n## 2.3.1\n- one\n\n## 2.3.0\n- zero\n\n", "2.3.0"},
        {"2.3", std::nullopt, false, std::nullopt, ""},
        {"9.9.9", std::nullopt, false, std::nullopt, ""},
        // Versions are literal text: what would be special characters to a pattern is not.
        {"2.3.2(", std::nullopt, false, std::nullopt, ""},
        {"2.3.[", "(", true, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto result = extract_changelog_version_text(document, c.version, c.end, c.inclusive);
        ASSERT_EQ(result.has_value(), c.text.has_value()) << c.version;
        if (result) {
            EXPECT_EQ(result->text, *c.text) << c.version;
            EXPECT_EQ(result->oldest_version, c.oldest) << c.version;
            EXPECT_EQ(result->version, c.version);
        }
    }
}

TEST(ChangelogTest, HeadingsNeedALineOfTheirOwnAndOneOrTwoHashes) {
    struct Case {
        std::string document;
        bool found;
    };
    // A heading must follow a newline, so one on the very first line is missed. Three hashes do
    // not count. One hash without a space counts, and blanks around the version are allowed.
    // Trailing words do not count, and neither does a heading with no newline after it.
    const Case cases[] = {
        {"## 2.3.2\n- first line\n", false},
        {"x\n### 2.3.2\n- three\n", false},
        {"x\n#2.3.2\n- tight\n", true},
        {"x\n#   2.3.2   \n- blanks\n", true},
        {"x\n## 2.3.2 beta\n- suffix\n", false},
        {"x\n## 2.3.2", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extract_changelog_version_text(c.document, "2.3.2", std::nullopt, false).has_value(), c.found)
            << c.document;
    }
}

TEST(ChangelogTest, LongRunsInADownloadedDocumentAreHarmless) {
    // One heading padded with four million spaces, and a lone hash followed by four million dots.
    const std::string hostile = "x\n## 2.3.2" + std::string(4'000'000, ' ') + "\n- notes\n\n#" +
                                std::string(4'000'000, '.') + "\n";
    const auto result = extract_changelog_version_text(hostile, "2.3.2", std::nullopt, false);
    ASSERT_TRUE(result);
    // The padded heading still matches, and the line of dots is not taken as a later version.
    EXPECT_EQ(result->oldest_version, "2.3.2");
}

TEST(ChangelogTest, ReshapingKeepsIntroductionsWithTheirHeadings) {
    struct Case {
        std::string markdown;
        std::string reshaped;
    };
    // Text between a heading and its first list item moves above the heading, wrapped in blank
    // lines. A whitespace-only intro stays below the heading as blank lines. A document with no
    // one- or two-hash version heading is unchanged.
    const Case cases[] = {
        {"## 2.3.2\nIntro text.\n- item\n", "\nIntro text.\n\n## 2.3.2\n\n- item\n"},
        {"## 2.3.2\nFirst.\n- a\n## 2.3.1\nSecond.\n- b\n",
         "\nFirst.\n\n## 2.3.2\n\n- a\n## 2.3.1\n\nSecond.\n\n- b\n"},
        {"## 2.3.2\n  \n- item\n", "## 2.3.2\n\n\n\n- item\n"},
        {"# Title\n### Deep\nC# rocks", "# Title\n### Deep\nC# rocks"},
        {"## 2.3.2\ntrailing", "\n## 2.3.2\n\n\ntrailing\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(online::reshape_changelog_markdown(c.markdown), c.reshaped) << c.markdown;
    }
}

TEST(ChangelogTest, TheRangeEndsAtTheLastVersionAndTheBannerBoundsIt) {
    const online::ChangelogBanner banner{":/media/changelog-banner-2.3.2.png", "2.3.2"};
    online::ChangelogInfo update;
    online::ChangelogInfo whats_new;
    whats_new.new_version_launch = true;
    const auto last = semver::parse("2.2.0");
    struct Case {
        const online::ChangelogInfo* info;
        std::optional<online::ChangelogBanner> banner;
        bool upgraded;
        std::optional<std::string> end;
        bool inclusive;
    };
    // For an update, the banner version is the inclusive end. With no banner, only the current
    // version is shown. After an upgrade, the last run's version is the exclusive end, for both
    // kinds. What's-new without an upgrade shows nothing. A banner older than the last version
    // extends the range back to itself, inclusive.
    const Case cases[] = {
        {&update, banner, false, "2.3.2", true},
        {&update, std::nullopt, false, std::nullopt, false},
        {&update, banner, true, "2.2.0", false},
        {&whats_new, banner, true, "2.2.0", false},
        {&whats_new, banner, false, std::nullopt, false},
        {&update, online::ChangelogBanner{"", "2.1.0"}, true, "2.1.0", true},
    };
    for (const auto& c : cases) {
        const auto range = online::choose_changelog_range(*c.info, c.banner, c.upgraded, last);
        EXPECT_EQ(range.end, c.end);
        EXPECT_EQ(range.inclusive, c.inclusive);
    }

    online::ChangelogInfo shown;
    // The banner fits only when show_banner is set and the version is the banner's version, a
    // prerelease of it included. Another version, or none, does not fit.
    shown.show_banner = true;
    EXPECT_TRUE(online::changelog_banner_fits(shown, banner, semver::parse("2.3.2")));
    EXPECT_TRUE(online::changelog_banner_fits(shown, banner, semver::parse("2.3.2-rc.1")));
    EXPECT_FALSE(online::changelog_banner_fits(shown, banner, semver::parse("2.4.0")));
    EXPECT_FALSE(online::changelog_banner_fits(shown, banner, std::nullopt));
    EXPECT_FALSE(online::changelog_banner_fits(update, banner, semver::parse("2.3.2")));
}

TEST(ChangelogTest, TheBannerIsFoundByNameWithTheVersionItCarries) {
    test::TempDir folder;
    EXPECT_FALSE(online::find_changelog_banner(QString::fromStdString(folder.path().string())));
    // The search goes into subfolders and ignores images whose names do not match.
    folder.write("nested/changelog-banner-2.3.2.png", "png");
    folder.write("about-logo-dark.png", "png");
    const auto banner = online::find_changelog_banner(QString::fromStdString(folder.path().string()));
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->version, "2.3.2");
    EXPECT_TRUE(banner->path.endsWith("nested/changelog-banner-2.3.2.png"));

    test::TempDir unversioned;
    // A banner name without a version is not accepted.
    unversioned.write("changelog-banner-new.png", "png");
    EXPECT_FALSE(online::find_changelog_banner(QString::fromStdString(unversioned.path().string())));
}

TEST(ChangelogTest, TheDocumentIsPlainTextFetchedOnceAMinuteAndFailuresAreKeptToo) {
    test::HttpServer server(test::HttpServer::Transport::Tls);
    std::string type = "text/plain; charset=utf-8";
    server.get("/corvala/corvala/master/CHANGELOG.md",
               [&](auto&, auto& response) { response.set_content(document, type); });
    online::ChangelogOptions options;
    options.raw_base_url = server.base_url();

    online::ChangelogCache cache(options);
    // The second call is answered from the cache, so only one request is made.
    EXPECT_EQ(cache.text(), document);
    EXPECT_EQ(cache.text(), document);
    EXPECT_EQ(server.request_count(), 1u);

    // A non-text content type counts as a failure, and that failure is kept too: two calls make
    // one request and log once.
    type = "text/html";
    test::LogCapture log;
    online::ChangelogCache failing(options);
    EXPECT_EQ(failing.text(), std::nullopt);
    EXPECT_EQ(failing.text(), std::nullopt);
    EXPECT_EQ(server.request_count(), 2u);
    EXPECT_EQ(log.count("ERROR Failed to load changelog: Unexpected content type text/html"), 1);
}

// A reload or Quit ends every event loop, the one that waits for the download too; the next
// application asks again at once and must not get the cancellation back.
TEST(ChangelogTest, ACancelledDownloadIsNotKept) {
    test::HttpServer server(test::HttpServer::Transport::Tls);
    auto release = std::make_shared<test::Signal>();
    auto served = std::make_shared<std::atomic<int>>(0);
    // Only the first request is held until release. Later requests are answered at once.
    server.get("/corvala/corvala/master/CHANGELOG.md", [release, served](auto&, auto& response) {
        if (served->fetch_add(1) == 0) {
            release->wait();
        }
        response.set_content(document, "text/plain");
    });
    online::ChangelogOptions options;
    options.raw_base_url = server.base_url();
    online::ChangelogCache cache(options);

    // The reload, once the request is on the wire.
    QTimer reload;
    // Polls every 5 ms, and once the request has reached the server, ends the event loop that
    // text() waits in.
    QObject::connect(&reload, &QTimer::timeout, [&] {
        if (served->load() == 1) {
            reload.stop();
            QCoreApplication::exit(1234);
        }
    });
    reload.start(5);
    test::LogCapture log;
    // The cut-short download gives no text and logs a cancellation.
    EXPECT_EQ(cache.text(), std::nullopt);
    EXPECT_EQ(log.count("ERROR Failed to load changelog: Request cancelled"), 1);
    // Lets the held handler finish so that the server can shut down.
    release->notify();

    // The event loop of the next application, as the restart loop runs it.
    std::optional<std::string> text;
    // Runs inside a fresh event loop. text() downloads again instead of returning the cancelled
    // result, which makes two requests in all.
    QTimer::singleShot(0, [&] {
        text = cache.text();
        QCoreApplication::exit(0);
    });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(text, document);
    EXPECT_EQ(server.request_count(), 2u);
}

} // namespace
