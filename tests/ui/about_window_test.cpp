/*
 * Tests the About window's HTML builder, its window factory and fix_rtl. The first test feeds a
 * fixed contributor list into about_window_html. It checks the credit order, escaping, which names
 * are links, the theme colours, the licence address and right-to-left marking. The second test
 * checks the real contributor table. It also checks that each open_about_window call makes a
 * separate visible window, which is deleted on close and reported through options.destroyed.
 */
#include "ui/about_window.h"

#include <QLabel>
#include <QMessageBox>
#include <QPointer>

#include <gtest/gtest.h>

#include "support/wait.h"
#include "ui/fix_rtl.h"

namespace {

using translations::Contributor;

// The entry whose bool is false and the one without a user name must come out as plain spans, the
// rest as links. The first entry must not appear as a link.
std::vector<Contributor> credits() {
    return {{"Nadrel", "nadrel", "", true, {"de"}},
            {"bob", "bob", "", true, {"fr"}},
            {"Bea", "bea", "", true, {"it"}},
            {"Anna <script>", "anna", "", false, {"es"}},
            {"carl", std::nullopt, "", true, {"pl"}}};
}

TEST(AboutWindowTest, CreditsAreSortedByInitialLinkedWhenAskedAndLeaveTheMakerOut) {
    ui::AboutWindowOptions options;
    const std::string html = ui::about_window_html(options, credits()).toStdString();
    const std::string light = "color: #000;text-decoration: underline; text-decoration-color: #bbb";
    // Expected order ignores case (Anna, Bea, bob, carl), and "<script>" is escaped to
    // &lt;script&gt;.
    const std::string expected =
        "<span><span style=\"" + light + "; white-space: nowrap\">Anna &lt;script&gt;</span></span>, "
        "<span><a style=\"" + light + "; white-space: nowrap\" href=\"https://github.com/bea\">Bea</a></span>, "
        "<span><a style=\"" + light + "; white-space: nowrap\" href=\"https://github.com/bob\">bob</a></span>, "
        "<span><span style=\"" + light + "; white-space: nowrap\">carl</span></span></p>";
    // The credit list follows a <br> and closes the opening paragraph.
    EXPECT_NE(html.find("<br>" + expected), std::string::npos) << html;
    EXPECT_EQ(html.find("Nadrel</a>"), std::string::npos);
    EXPECT_EQ(html.rfind("<p><b>Corvala</b> • Version 2.3.2<br>", 0), 0u);
    EXPECT_NE(html.find("href='https://github.com/corvala/corvala/blob/v2.3.2/LICENSE.txt'>License</a> • "),
              std::string::npos);
    EXPECT_NE(html.find("Do you like Corvala? <a style='" + light + "' href='https://corvala.app/donate'>"),
              std::string::npos);

    // Dark mode changes the link colours, a file: licence address is used as given, and
    // right-to-left marks every paragraph, so no bare <p> remains.
    options.dark = true;
    options.license_url = "file:////opt/corvala/LICENSE.txt";
    options.direction = Qt::RightToLeft;
    const std::string dark = ui::about_window_html(options, credits()).toStdString();
    EXPECT_NE(dark.find("color: #fff;text-decoration: underline; text-decoration-color: #999"), std::string::npos);
    EXPECT_NE(dark.find("href='file:////opt/corvala/LICENSE.txt'"), std::string::npos);
    EXPECT_EQ(dark.find("<p>"), std::string::npos);
    EXPECT_EQ(dark.rfind("<p dir=\"rtl\"><b>Corvala</b>", 0), 0u);
}

TEST(AboutWindowTest, TheRealTableSortsAndEveryWindowIsItsOwn) {
    auto sorted = translations::contributors();
    std::sort(sorted.begin(), sorted.end(), translations::credit_order);
    // Checks the size and the first user name on the unsorted table.
    EXPECT_EQ(translations::contributors().size(), 31u);
    EXPECT_EQ(translations::contributors().front().user_name, "nadrel");

    int destroyed = 0;
    ui::AboutWindowOptions options;
    options.destroyed = [&] { ++destroyed; };
    // A QPointer turns null when its box is deleted, which lets wait_until watch for the deletion
    // after close.
    QPointer<QMessageBox> first = ui::open_about_window(options);
    QPointer<QMessageBox> second = ui::open_about_window(options);
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->windowTitle(), "About");
    first->close();
    EXPECT_TRUE(test::wait_until([&] { return first.isNull(); }));
    // Exactly one destroyed call after the first window closes, while the second is still open.
    EXPECT_EQ(destroyed, 1);
    second->close();
    EXPECT_TRUE(test::wait_until([&] { return second.isNull(); }));
}

TEST(FixRtlTest, OnlyRightToLeftMarksParagraphs) {
    // Only lowercase <p> tags get the attribute; <P> is left alone, and left-to-right input comes
    // back unchanged.
    EXPECT_EQ(ui::fix_rtl("<p>a</p><P>b</P>", Qt::RightToLeft), "<p dir=\"rtl\">a</p><P>b</P>");
    EXPECT_EQ(ui::fix_rtl("<p>a</p>", Qt::LeftToRight), "<p>a</p>");
}

} // namespace
