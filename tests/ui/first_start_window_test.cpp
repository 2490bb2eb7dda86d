/*
 * Tests the first-start info window. It checks which themes pick the dark picture, that "Got it!"
 * deletes the window, and how license_file_url finds LICENSE.txt beside the executable.
 */
#include "ui/first_start_window.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using AppTheme = SettingsConfigVersion<1>::AppTheme;

TEST(FirstStartWindowTest, TheDarkPictureFollowsTheMenuTheme) {
    // Dark only for the Dark theme, or for System when the system is dark; Light and None ignore
    // the flag.
    EXPECT_TRUE(ui::first_start_dark(AppTheme::Dark, false));
    EXPECT_TRUE(ui::first_start_dark(AppTheme::System, true));
    EXPECT_FALSE(ui::first_start_dark(AppTheme::System, false));
    EXPECT_FALSE(ui::first_start_dark(AppTheme::Light, true));
    EXPECT_FALSE(ui::first_start_dark(AppTheme::None, true));
}

TEST(FirstStartWindowTest, GotItClosesAndDeletesTheWindow) {
    QPointer<QMessageBox> box = ui::show_first_start_info(false);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowTitle(), "First launch");
    QPushButton* got_it = nullptr;
    // Finds the button by its text; if several match, the last one wins.
    for (auto* button : box->findChildren<QPushButton*>()) {
        if (button->text() == "Got it!") {
            got_it = button;
        }
    }
    ASSERT_NE(got_it, nullptr);
    got_it->click();
    EXPECT_TRUE(test::wait_until([&] { return box.isNull(); }));
}

TEST(FirstStartWindowTest, TheLicenceBesideTheExecutableIsAFileAddress) {
    test::TempDir folder;
    const QString executable = QString::fromStdString((folder / "corvala").string());
    // Static, because a capture-free lambda is needed for the plain function pointer
    // qInstallMessageHandler takes; cleared so repeated runs start empty.
    static QStringList messages;
    messages.clear();
    const auto previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { messages << message; });
    // Without the file the result is nullopt, and exactly one message is logged, carrying the path
    // that was looked for.
    EXPECT_EQ(ui::license_file_url({executable}), std::nullopt);
    // The previous handler is restored before the assertions, so later output goes back to where
    // it went before.
    qInstallMessageHandler(previous);
    EXPECT_EQ(messages, QStringList({QString::fromStdString((folder / "LICENSE.txt").string())}));

    folder.write("LICENSE.txt", "MIT");
    EXPECT_EQ(ui::license_file_url({executable}), "file:///" + (folder / "LICENSE.txt").string());
    EXPECT_EQ(ui::license_file_url({executable})->rfind("file:////", 0), 0u);
    // An empty argument list has no executable to look beside, and gives nullopt.
    EXPECT_EQ(ui::license_file_url({}), std::nullopt);
}

} // namespace
