/*
 * Checks NewsDialog on several points: its width derived from the banner's device-independent
 * size, and the escaped heading in its markdown. It also covers closing with and without a
 * confirmation text, the order of link signals and URL opening, the two button groups and the text
 * view's theme colours. Dialogs are created on the heap and watched through QPointer, since
 * closing one is expected to delete it. Tests that never close a dialog delete it themselves.
 */
#include "ui/news_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QKeyEvent>
#include <QTextBrowser>
#include <QTimer>

#include <gtest/gtest.h>

#include "support/wait.h"
#include "url_catcher.h"

namespace {

// Makes a solid red pixmap whose logical width is width divided by ratio. For example, 1400 pixels
// at ratio 2 is 700 logical pixels wide.
QPixmap banner(int width, qreal ratio) {
    QPixmap pixmap(width, 100);
    pixmap.fill(Qt::red);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

// Builds a dialog with a fixed title and a markdown body that holds one link. The fifth
// constructor argument is always false here.
NewsDialog* make_dialog(const std::vector<NewsButtonInfo>& buttons = {},
                        const std::optional<QString>& confirmation = std::nullopt, const QPixmap& image = {}) {
    return new NewsDialog(image, QString("Title"), "Some *news* with [a link](https://example.org/a)", buttons,
                          false, confirmation);
}

// Clicks the button with `text` in the first modal dialog that opens.
void answer_confirmation_with(const QString& text) {
    // The zero-delay timer defers the search until the event loop runs, so the caller can go on to
    // open the modal dialog. The lambda then waits for that dialog to be active and clicks the
    // button whose text matches.
    QTimer::singleShot(0, [text] {
        ASSERT_TRUE(test::wait_until([] { return QApplication::activeModalWidget() != nullptr; }));
        for (auto* button : QApplication::activeModalWidget()->findChildren<QPushButton*>()) {
            if (button->text() == text) {
                button->click();
                return;
            }
        }
        // Reached only when no button in the modal dialog carries the text.
        ADD_FAILURE() << "no button " << text.toStdString();
    });
}

TEST(NewsDialogTest, WidthFollowsTheBannerInDeviceIndependentPixels) {
    struct Case {
        QPixmap image;
        int minimum_width;
    };
    // No banner gives the 700 minimum, and a 1400 pixel banner at ratio 2 is also 700 logical
    // pixels. At ratio 1 the same banner needs 1400. A 701 pixel banner shows that a banner just
    // above 700 widens the dialog.
    const Case cases[] = {{QPixmap(), 700}, {banner(1400, 2), 700}, {banner(1400, 1), 1400}, {banner(701, 1), 701}};
    for (const auto& c : cases) {
        QPointer dialog = make_dialog({}, std::nullopt, c.image);
        // The width is then fixed at the size hint, which adds the layout's margins at most.
        EXPECT_GE(dialog->width(), c.minimum_width) << c.image.width() << "@" << c.image.devicePixelRatio();
        // The 50-pixel slack bounds the margins the layout adds on top of the banner width.
        EXPECT_LT(dialog->width(), c.minimum_width + 50) << c.image.width() << "@" << c.image.devicePixelRatio();
        EXPECT_GE(dialog->minimumHeight(), 800);
        delete dialog;
    }
}

TEST(NewsDialogTest, HeadingIsEscapedAndOnlyPresentWithATitle) {
    // Without a title only the body remains, while an empty title still yields an empty heading.
    // HTML in a title is escaped, and % and digits stay as they are.
    EXPECT_EQ(NewsDialog::compose_markdown(std::nullopt, "body"), "body");
    EXPECT_EQ(NewsDialog::compose_markdown(QString(), "body"), "<h2 style='margin-bottom: 1em;'></h2>\n\nbody");
    EXPECT_EQ(NewsDialog::compose_markdown(QString("<img src=x onerror=y> 100%2"), "body"),
              "<h2 style='margin-bottom: 1em;'>&lt;img src=x onerror=y&gt; 100%2</h2>\n\nbody");
}

TEST(NewsDialogTest, EscapeIsIgnoredAndAPlainDialogClosesAtOnce) {
    QPointer dialog = make_dialog();
    dialog->show();
    // A QDialog normally rejects on Escape, but this dialog must stay open and visible.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(dialog, &escape);
    QApplication::processEvents();
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());

    dialog->close();
    // A dialog without a confirmation closes and is deleted, which the QPointer sees as null.
    EXPECT_TRUE(test::wait_until([&] { return dialog.isNull(); }));
}

TEST(NewsDialogTest, CloseConfirmationKeepsTheDialogUnlessClosedAnyway) {
    QPointer dialog = make_dialog({}, QString("Please read this **first**."));
    dialog->show();

    // Answering OK cancels the close, so the dialog survives. Only "Close anyway" lets it close
    // and be deleted.
    answer_confirmation_with("OK");
    dialog->close();
    QApplication::processEvents();
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());

    answer_confirmation_with("Close anyway");
    dialog->close();
    EXPECT_TRUE(test::wait_until([&] { return dialog.isNull(); }));
}

TEST(NewsDialogTest, LinksSignalBeforeOpeningButtonsOpenBeforeSignallingAndOnlyWebLinksLeave) {
    test::UrlCatcher catcher;
    QStringList events;
    // Each URL handed on for opening is recorded in events, interleaved with the dialog's
    // linkClicked signals.
    catcher.on_open = [&](const QUrl& url) { events << "open " + url.toString(); };
    // The second field is the button caption, and the fourth is false, so the button goes to the
    // right-hand group.
    QPointer dialog = make_dialog({{"Read", "Lesen", "https://example.org/b", false}});
    QObject::connect(dialog, &NewsDialog::linkClicked, [&](const QString& url) { events << "signal " + url; });

    auto* browser = dialog->findChild<QTextBrowser*>();
    // A text link emits linkClicked first and is then opened. The button below opens first and
    // signals afterwards.
    Q_EMIT browser->anchorClicked(QUrl("https://example.org/a"));
    dialog->findChild<QPushButton*>()->click();
    // A file URL and a javascript URL add nothing to events, as the expected list ends with the
    // button's two entries.
    Q_EMIT browser->anchorClicked(QUrl("file:///etc/passwd"));
    dialog->handleButtonClick("javascript:alert(1)");

    EXPECT_EQ(events, QStringList({"signal https://example.org/a", "open https://example.org/a",
                                   "open https://example.org/b", "signal https://example.org/b"}));
    delete dialog;
}

TEST(NewsDialogTest, AsideButtonsGoLeftTheOthersRightEachInOrder) {
    // Buttons whose fourth field is true go to the left group, the others to the right, each group
    // keeping the given order.
    QPointer dialog = make_dialog({{"a", "A & B", "https://x/a", true},
                                   {"b", "B", "https://x/b", false},
                                   {"c", "C", "https://x/c", true},
                                   {"d", "D", "https://x/d", false}});
    auto* row = dialog->findChild<QHBoxLayout*>();
    ASSERT_NE(row, nullptr);
    const auto captions = [](QLayoutItem* group) {
        QStringList texts;
        auto* layout = group->layout();
        for (int i = 0; i < layout->count(); ++i) {
            texts << qobject_cast<QPushButton*>(layout->itemAt(i)->widget())->text();
        }
        return texts;
    };
    // Items 0 and 2 of the row are the two groups. The & in a caption is doubled, so Qt shows it
    // literally instead of as a mnemonic.
    EXPECT_EQ(captions(row->itemAt(0)), QStringList({"A && B", "C"}));
    EXPECT_EQ(captions(row->itemAt(2)), QStringList({"B", "D"}));
    EXPECT_EQ(row->itemAt(0)->layout()->alignment(), Qt::AlignLeft);
    EXPECT_EQ(row->itemAt(2)->layout()->alignment(), Qt::AlignRight);
    delete dialog;
}

TEST(NewsDialogTest, ThemeColoursTheTextView) {
    QPointer dialog = make_dialog();
    auto* browser = dialog->findChild<QTextBrowser*>();
    dialog->setTextBrowserTheme(true);
    // The style sheet must match exactly, spaces included: a dark grey background with white text
    // for the dark theme, and near-white with black text otherwise.
    EXPECT_EQ(browser->styleSheet(), "QTextBrowser {    background-color: #393939;    color: #FFFFFF;}");
    dialog->setTextBrowserTheme(false);
    EXPECT_EQ(browser->styleSheet(), "QTextBrowser {    background-color: #F8F8F8;    color: #000000;}");
    delete dialog;
}

} // namespace
