/*
 * Tests ChangelogWindow's stylesheet and markdown builders, and three kinds of window built by
 * ChangelogWindow::create: the update popup, the "what's new" window shown after an upgrade, and a
 * plain changelog. whats_new and update_popup fill in a ChangelogInfo for the first two kinds. The
 * tests check widgets, layout and callbacks. They also check how long each window lives relative
 * to the shared_ptr that create returns. The what's-new window outlives that pointer until its
 * button is pressed. The plain window is deleted as soon as the pointer is released.
 */
#include "ui/changelog_window.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include "support/wait.h"

namespace {

// Deferred deletions queued outside an event loop wait for one; run them.
bool deleted(const QPointer<QMessageBox>& box) {
    // Each poll sends every posted DeferredDelete event, then checks whether the QPointer has
    // cleared.
    return test::wait_until([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return box.isNull();
    });
}

// A what's-new setup: shown on a new version's first launch, with a banner and the button placed
// in the last grid column.
online::ChangelogInfo whats_new() {
    online::ChangelogInfo info;
    info.new_version_launch = true;
    info.version = "2.3.2";
    info.title = "What's new?";
    info.markdown_prefix = "# New version installed\n\n";
    info.button_text = "Got it";
    info.checkbox_hint = "This is only shown when a new version is launched.";
    info.button_last_column = true;
    info.show_banner = true;
    return info;
}

// An update popup whose button runs action.
online::ChangelogInfo update_popup(std::function<void()> action) {
    online::ChangelogInfo info;
    info.version = "2.4.0";
    info.title = "Update available";
    info.message = "<p><b>A new Corvala version is available.</b></p>";
    info.button_text = "Download";
    info.button_action = std::move(action);
    info.update_popup = true;
    return info;
}

TEST(ChangelogWindowTest, StyleAndMarkdownFollowTheVariant) {
    // whats_new with true gives the darker background plus the checkbox rules; the update popup
    // with false gives only the light background.
    EXPECT_EQ(ui::changelog_message_stylesheet(whats_new(), true),
              "QTextEdit{min-width: 40em; min-height: 28em}QTextEdit{background-color: #393939}"
              "QCheckBox::indicator{background-color: rgba(0,0,0,0)}QCheckBox{margin-left: -1em;}");
    EXPECT_EQ(ui::changelog_message_stylesheet(update_popup({}), false),
              "QTextEdit{min-width: 40em; min-height: 28em}QTextEdit{background-color: #F8F8F8}");

    auto info = whats_new();
    info.markdown_suffix = "---";
    // The text before the first heading ("Intro.") is moved after the prefix and ahead of "##
    // 2.3.2". The items follow, then the suffix and a zero-width-space entity.
    EXPECT_EQ(ui::changelog_window_markdown(info, "\n## 2.3.2\nIntro.\n- item\n").toStdString(),
              "# New version installed\n\n\n\n\n\nIntro.\n\n## 2.3.2\n\n- item\n\n\n---\n\n&#8203;");
}

TEST(ChangelogWindowTest, TheUpdatePopupsCheckBoxReportsAndTheDownloadButtonStaysPressed) {
    std::vector<bool> switches;
    int downloads = 0;
    int finished = 0;
    // Arguments: info, the changelog markdown, an empty banner, a bool, the text direction, and
    // two callbacks. The first callback gets checkbox changes and the second gets the info when
    // the window finishes.
    auto window = ui::ChangelogWindow::create(update_popup([&] { ++downloads; }), "\n## 2.4.0\n- new\n", {}, false,
                                              Qt::LeftToRight,
                                              {[&](bool show) { switches.push_back(show); },
                                               [&](const online::ChangelogInfo& info) {
                                                   EXPECT_TRUE(info.update_popup);
                                                   ++finished;
                                               }});
    window->show();
    EXPECT_TRUE(window->checkbox->isEnabled());
    EXPECT_EQ(window->checkbox->text(), "Do not show this again");
    window->checkbox->setChecked(true);
    window->checkbox->setChecked(false);
    // Checking then unchecking reports false then true: the callback receives the opposite of the
    // checked state.
    EXPECT_EQ(switches, std::vector<bool>({false, true}));

    // Emitting pressed directly runs the download action once, disables the button and leaves the
    // box open with its message showing.
    Q_EMIT window->action_button->pressed();
    EXPECT_EQ(downloads, 1);
    EXPECT_FALSE(window->action_button->isEnabled());
    EXPECT_TRUE(window->box->isVisible());
    EXPECT_FALSE(window->message_label->isHidden());

    window->box->close();
    // finished is awaited rather than read at once, which allows it to arrive after close returns.
    EXPECT_TRUE(test::wait_until([&] { return finished == 1; }));
}

TEST(ChangelogWindowTest, AWhatsNewWindowOutlivesItsSlotUntilGotItClosesIt) {
    QPixmap banner(40, 10);
    banner.fill(Qt::green);
    auto window = ui::ChangelogWindow::create(whats_new(), "\n## 2.3.2\n- two\n", banner, false, Qt::LeftToRight, {});
    window->show();
    // In the what's-new window the checkbox is disabled, and the banner label is capped at the
    // pixmap's 40-pixel width.
    EXPECT_FALSE(window->checkbox->isEnabled());
    EXPECT_EQ(window->banner_label->maximumWidth(), 40);
    auto* grid = qobject_cast<QGridLayout*>(window->box->layout());
    // The message box's own items share these cells.
    const auto cell = [grid](QWidget* widget) {
        int row = -1, column = -1, rows = 0, columns = 0;
        grid->getItemPosition(grid->indexOf(widget), &row, &column, &rows, &columns);
        return std::pair(row, column);
    };
    EXPECT_EQ(cell(window->banner_label), std::pair(0, 0));
    EXPECT_EQ(cell(window->text_browser), std::pair(1, 0));
    EXPECT_EQ(cell(window->checkbox), std::pair(2, 0));
    // The button sits in column 4 because button_last_column is set.
    EXPECT_EQ(cell(window->action_button), std::pair(2, 4));

    std::weak_ptr<ui::ChangelogWindow> watched = window;
    QPointer<QMessageBox> box = window->box;
    // After release the weak_ptr is still alive, so something other than this pointer keeps the
    // window alive.
    window.reset(); // the application's slot moved on
    ASSERT_FALSE(watched.expired());
    EXPECT_TRUE(box->isVisible());

    // Pressing the button closes and deletes the box, and the window's last owner goes with it.
    Q_EMIT watched.lock()->action_button->pressed();
    EXPECT_TRUE(deleted(box));
    EXPECT_TRUE(watched.expired());
}

TEST(ChangelogWindowTest, APlainChangelogWindowGoesWithItsSlotAndOnlyOpensWebLinks) {
    online::ChangelogInfo info;
    info.title = "Changelog";
    info.checkbox_hint = "";
    info.show_banner = true;
    // No button text and an empty checkbox hint, with a file: link in the markdown.
    auto window = ui::ChangelogWindow::create(info, "[x](file:///etc/passwd)", {}, true, Qt::LeftToRight, {});
    window->show();
    EXPECT_TRUE(window->message_label->isHidden());
    // With an empty pixmap the banner stays hidden even though show_banner is set.
    EXPECT_TRUE(window->banner_label->isHidden());
    EXPECT_EQ(window->action_button, nullptr);
    // openLinks is off, so the browser does not follow links by itself.
    EXPECT_FALSE(window->text_browser->openLinks());
    QPointer<QMessageBox> box = window->box;
    // Releasing the only pointer is enough to delete the box.
    window.reset();
    EXPECT_TRUE(deleted(box));
}

} // namespace
