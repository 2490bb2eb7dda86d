#include <cstdlib>
#include <filesystem>

#include <QAction>
#include <QImage>
#include <QProcess>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include "online_fixture.h"

namespace {

using test::app::OnlineServicesTest;

// Pictures of the program's windows for people to look at, taken with ImageMagick's import on a real
// X server (Xvfb): CTest's "app_window_screenshots" runs this with CORVALA_SCREENSHOT_DIR set and
// keeps them there. Without a folder (the offscreen runs) there is nothing to do.
class WindowScreenshotsTest : public OnlineServicesTest {
protected:
    void SetUp() override {
        const char* folder = std::getenv("CORVALA_SCREENSHOT_DIR");
        if (folder == nullptr || *folder == '\0') {
            GTEST_SKIP() << "CORVALA_SCREENSHOT_DIR is not set";
        }
        m_folder = folder;
        std::filesystem::create_directories(m_folder);
        OnlineServicesTest::SetUp();
    }

    // Whether the window is on the screen with its contents drawn.
    static bool drawn(QWidget* window) {
        return window != nullptr && window->windowHandle() != nullptr && window->windowHandle()->isExposed();
    }

    // Takes the picture of the window once it is drawn, then closes it; true when done.
    bool take(QWidget* window, const std::string& name) {
        if (!drawn(window)) {
            return false;
        }
        window->repaint();
        const auto path = m_folder / (name + ".png");
        std::filesystem::remove(path);
        const int status = QProcess::execute(
            "import", {"-window", QString::number(window->winId()), QString::fromStdString(path.string())});
        EXPECT_EQ(status, 0) << name;
        const QImage image(QString::fromStdString(path.string()));
        EXPECT_GE(image.width(), 100) << name;
        // Something is drawn: more than one colour.
        bool varied = false;
        for (int y = 0; y < image.height() && !varied; y += 4) {
            for (int x = 0; x < image.width() && !varied; x += 4) {
                varied = image.pixel(x, y) != image.pixel(0, 0);
            }
        }
        EXPECT_TRUE(varied) << name;
        m_taken.push_back(name);
        // Out of the way of the next one: X takes what is on the screen where the window is.
        window->close();
        return true;
    }

    std::filesystem::path m_folder;
    std::vector<std::string> m_taken;
};

TEST_F(WindowScreenshotsTest, AboutNewsChangelogAndFirstStart) {
    serve_news(71);
    // A first start: its window opens by itself; the others come from the Help menu.
    run_steps({
        {"first start", {}, [&] { return take(visible_window("First launch"), "first-start-window"); }},
        {"about", [&] { help_entry("About")->trigger(); },
         [&] { return take(visible_window("About"), "about-window"); }},
        {"news", [&] { help_entry("View the latest news")->trigger(); },
         [&] { return take(news_popup(), "news-window"); }},
        {"changelog", [&] { help_entry("View changelog")->trigger(); },
         [&] { return take(visible_window("Changelog"), "changelog-window"); }},
    });
    EXPECT_EQ(m_taken.size(), 4u);
}

} // namespace
