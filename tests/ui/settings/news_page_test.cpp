/*
 * Checks the News page of the settings window: the unread marker on its category, how the heading
 * and body render, which links and buttons reach the browser, and the theme-dependent style. The
 * fixture's open() hands a news entry to the window through the options and records every
 * newsOpened id and newsLinkClicked address. The UrlCatcher records the addresses passed on for
 * opening. make_news builds one entry with markup in its title, a body with one web link and one
 * local-file link, and four buttons.
 */
#include <QHBoxLayout>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTextBrowser>
#include <QTreeView>

#include <gtest/gtest.h>

#include "../url_catcher.h"
#include "settings_window_harness.h"
#include "support/log_capture.h"

namespace {

// The title keeps its tags so tests can see them shown literally. Buttons whose last field is true
// land in the left row and the others in the right row, each in list order.
std::shared_ptr<NewsEntryInfo> make_news(int id) {
    auto news = std::make_shared<NewsEntryInfo>();
    news->id = id;
    news->title = QString("Big <i>news</i>");
    news->short_title = "Short";
    news->content = "Read [the post](https://example.org/post) or [this](file:///etc/passwd).";
    news->buttons = {
        {"Donate", "Donate", "https://example.org/donate", true},
        {"Rock & Roll", "Rock & Roll", "https://example.org/rock", false},
        {"Local", "Local", "file:///etc/passwd", false},
        {"Later", "Later", "https://example.org/later", true},
    };
    news->language = "en";
    return news;
}

class NewsPage : public testing::Test {
protected:
    // Each call builds a new window and drops the previous one. The signal connections are made
    // after the harness has shown and settled the window, so only reports from later actions are
    // recorded.
    SettingsWindow& open(std::shared_ptr<const NewsEntryInfo> news, bool dark = false) {
        auto options = harness.options();
        options.latest_news = std::move(news);
        options.dark_theme = dark;
        SettingsWindow& window = harness.open(options);
        QObject::connect(&window, &SettingsWindow::newsOpened, [this](int id) { opened.push_back(id); });
        QObject::connect(&window, &SettingsWindow::newsLinkClicked, [this](const QString& url) { clicked << url; });
        return window;
    }

    QStringList categories() {
        // Reads the top-level rows of the category tree's model in display order.
        auto* model = qobject_cast<QStandardItemModel*>(harness.window()->findChild<QTreeView*>()->model());
        QStringList rows;
        for (int row = 0; row < model->rowCount(); ++row) {
            rows << model->item(row)->text();
        }
        return rows;
    }

    // Shows the News category on every call, and each showing counts as opening the news.
    QTextBrowser* text() { return harness.show_category("News")->findChild<QTextBrowser*>(); }

    test::SettingsWindowHarness harness;
    test::UrlCatcher browser;
    std::vector<int> opened;
    QStringList clicked;
};

TEST_F(NewsPage, ComesFirstMarkedUntilOpenedAndEveryOpeningIsReported) {
    // A last read id of 6 against entry 7 makes the news unread: its category comes first with a
    // bullet, while General stays selected.
    harness.stats().last_read_news_id_in_settings = 6;
    open(make_news(7));
    const QString unread = QString::fromUtf8("News \u2022");
    EXPECT_EQ(categories(), (QStringList{unread, "General", "Discord", "Services", "Advanced"}));
    EXPECT_EQ(harness.window()->findChild<QTreeView*>()->currentIndex().data().toString(), "General");

    // Every showing reports id 7 again and saves the stats once more, even after the bullet is
    // gone.
    for (int opening = 1; opening <= 2; ++opening) {
        harness.show_category("News");
        EXPECT_EQ(categories().front(), "News");
        EXPECT_EQ(opened, std::vector<int>(opening, 7));
        EXPECT_EQ(harness.stats_saves, opening);
        EXPECT_EQ(harness.saved_stats()["last_read_news_id_in_settings"], 7);
        harness.show_category("General");
    }

    harness.stats().last_read_news_id_in_settings = 7;
    open(make_news(7));
    EXPECT_EQ(categories().front(), "News");
    // With id 7 already read, the row stays first but unmarked; with no entry there is no News row
    // and General leads.
    open(nullptr);
    EXPECT_EQ(categories().front(), "General");
}

TEST_F(NewsPage, TheHeadingIsTheTitleOrShortTitleAsPlainText) {
    struct Case {
        std::optional<QString> title;
        QString short_title;
        QString heading;
    };
    // A title with markup shows literally and a missing title falls back to the short title. With
    // both missing there is no heading, and the text starts at the body.
    const Case cases[] = {
        {QString("Big <i>news</i> & more"), "Short", "Big <i>news</i> & more"},
        {std::nullopt, "Short <b>title</b>", "Short <b>title</b>"},
        {std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        auto news = make_news(1);
        news->title = c.title;
        news->short_title = c.short_title;
        open(news);
        const QString shown = text()->toPlainText();
        EXPECT_TRUE(shown.startsWith(c.heading + "\n") || (c.heading.isEmpty() && shown.startsWith("Read")))
            << shown.toStdString();
        // The body's bracketed links render as their link text only.
        EXPECT_TRUE(shown.contains("Read the post or this.")) << shown.toStdString();
        if (!c.heading.isEmpty()) {
            EXPECT_TRUE(text()->toHtml().contains("<h2")) << "a heading, also without a title";
        }
    }
}

TEST_F(NewsPage, LinksInTheTextAreReportedThenOpenedAndOnlyWebAddressesLeave) {
    open(make_news(1));
    qsizetype reported_when_opened = -1;
    browser.on_open = [&](const QUrl&) { reported_when_opened = clicked.size(); };
    test::LogCapture log;
    // The signals are emitted directly, as if each address were clicked: an https one, a local
    // file, a script scheme, and https without a host.
    Q_EMIT text()->anchorClicked(QUrl("https://example.org/post"));
    Q_EMIT text()->anchorClicked(QUrl("file:///etc/passwd"));
    Q_EMIT text()->anchorClicked(QUrl("javascript:alert(1)"));
    Q_EMIT text()->anchorClicked(QUrl("https:///no-host"));
    // Only the web address with a host is reported and opened; the local file is refused with a
    // log line.
    EXPECT_EQ(clicked, QStringList{"https://example.org/post"});
    EXPECT_EQ(browser.urls(), QStringList{"https://example.org/post"});
    // The recorded size of 1 shows that the report was made before the browser got the address.
    EXPECT_EQ(reported_when_opened, 1) << "reported before it is opened";
    EXPECT_TRUE(log.contains("Not opening a link that is not a web address: file:///etc/passwd"));
}

TEST_F(NewsPage, ButtonsOpenTheirAddressThenReportIt) {
    open(make_news(1));
    QWidget* page = harness.show_category("News");
    QHBoxLayout* left = nullptr;
    QHBoxLayout* right = nullptr;
    // The two button rows are told apart by their alignment.
    for (auto* row : page->findChildren<QHBoxLayout*>()) {
        if (row->alignment() == Qt::AlignLeft) {
            left = row;
        } else if (row->alignment() == Qt::AlignRight) {
            right = row;
        }
    }
    ASSERT_TRUE(left && right);
    const auto captions = [](QHBoxLayout* row) {
        QStringList texts;
        for (int i = 0; i < row->count(); ++i) {
            texts << qobject_cast<QPushButton*>(row->itemAt(i)->widget())->text();
        }
        return texts;
    };
    EXPECT_EQ(captions(left), (QStringList{"Donate", "Later"}));
    // A single "&" in a Qt button caption marks a shortcut, so the caption holds it doubled.
    EXPECT_EQ(captions(right), (QStringList{"Rock && Roll", "Local"}));

    qsizetype reported_when_opened = -1;
    browser.on_open = [&](const QUrl&) { reported_when_opened = clicked.size(); };
    QPushButton* donate = test::push_button(page, "Donate");
    donate->click();
    // For buttons the order is reversed: the browser gets the address first, with no report yet.
    // Each click reports again, while the local-file button neither opens nor reports.
    EXPECT_EQ(reported_when_opened, 0) << "opened before it is reported";
    donate->click();
    test::push_button(page, "Local")->click();
    EXPECT_EQ(clicked, (QStringList{"https://example.org/donate", "https://example.org/donate"}));
    EXPECT_EQ(browser.urls(), (QStringList{"https://example.org/donate", "https://example.org/donate"}));
}

TEST_F(NewsPage, TheTextFollowsTheAppTheme) {
    open(make_news(1), true);
    // The dark and light themes each give one fixed style sheet for the text.
    EXPECT_EQ(text()->styleSheet(),
              "QTextBrowser {    background-color: #393939;    color: #FFFFFF;    border: none;}");
    open(make_news(1), false);
    EXPECT_EQ(text()->styleSheet(),
              "QTextBrowser {    background-color: #F8F8F8;    color: #000000;    border: none;}");
}

} // namespace
