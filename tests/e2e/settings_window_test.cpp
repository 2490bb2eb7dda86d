// The settings window as a user reaches it: opened from the tray (twice: one window), the activity
// type switched to "Watching" (settings.json and Discord see it), another language applied (the same
// process reloads and opens the window again), the window closed and opened again with the news the
// reload loaded. Every page is kept as a picture in <build>/screenshots/.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include "support/e2e/end_to_end_test.h"
#include "support/http_answers.h"
#include "support/paths.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

class SettingsWindowEndToEndTest : public test::e2e::EndToEndTest {
protected:
    std::vector<std::string> settings_windows() const { return display->visible_windows_named("^Settings"); }

    // Where to click Settings in the tray menu: the first of the four rows of one height (Settings,
    // Donate, Help, Exit) below the menu's last separator, a thin line across the menu in a colour of
    // its own. Found in a picture of the menu; none while the menu is not painted yet.
    std::optional<std::pair<int, int>> settings_entry(const std::string& menu) const {
        const auto file = test::binary_dir() / "screenshots" / "settings-tray-menu.png";
        QImage image;
        if (!display->screenshot(file, menu) || !image.load(QString::fromStdString(file.string())) ||
            image.width() < 20 || image.height() < 20) {
            return std::nullopt;
        }
        const int width = image.width();
        const int bottom = image.height() - 1; // the frame
        const QRgb background = image.pixel(width - 3, bottom - 2);
        const auto across = [&](int y) {
            const QRgb colour = image.pixel(width / 2, y);
            for (int x = width / 10; x < width * 9 / 10; ++x) {
                if (image.pixel(x, y) != colour) {
                    return false;
                }
            }
            return colour != background;
        };
        for (int y = bottom - 1; y > 0; --y) {
            int top = y;
            while (top > 0 && across(top)) {
                --top;
            }
            if (y - top > 0 && y - top <= 3) {
                const int first_row = y + 1;
                return std::pair(width / 2, first_row + (bottom - first_row) / 8);
            }
            y = top; // past a highlighted row
        }
        return std::nullopt;
    }

    // Returns once the menu has closed again, that is once the program has taken the choice.
    void open_settings_from_tray() {
        const auto menu = open_tray_menu();
        ASSERT_TRUE(menu) << "the tray menu did not open\n" << corvala->log();
        std::optional<std::pair<int, int>> entry;
        ASSERT_TRUE(test::wait_until([&] { return (entry = settings_entry(*menu)).has_value(); }))
            << "no Settings entry in the tray menu";
        ASSERT_TRUE(display->click(*menu, entry->first, entry->second, 1));
        ASSERT_TRUE(test::wait_until([&] {
            const auto visible = display->windows(corvala->pid(), true);
            return std::find(visible.begin(), visible.end(), *menu) == visible.end();
        })) << "the tray menu did not close";
    }

    // Waits for exactly one visible settings window and returns it.
    std::string one_settings_window(std::chrono::milliseconds timeout) const {
        std::vector<std::string> found;
        test::wait_until([&] { return (found = settings_windows()).size() == 1; }, timeout);
        return found.size() == 1 ? found.front() : std::string();
    }

    // The category tree's rows, top to bottom: General, Discord, Appearance, Services, Advanced (with
    // News above them once the news is loaded).
    void category(int row) { ASSERT_TRUE(display->click(window, 40, 21 + 20 * row, 1)); }

    // A picture for people to look at, once the window has had a moment to paint what the last
    // click changed; nothing is concluded from it but that the window is painted at all (a window
    // that is not yet, such as one a reload has just opened, is a picture of one colour).
    void shot(const std::string& name) {
        test::wait_until([] { return false; }, 500ms);
        const auto file = test::binary_dir() / "screenshots" / ("settings-" + name + ".png");
        EXPECT_TRUE(test::wait_until([&] {
            return display->screenshot(file, window) && std::filesystem::file_size(file) > 1000u;
        })) << name;
    }

    std::string settings_file() const { return test::read_file(corvala->data_dir() / "settings.json"); }
    bool settings_hold(const std::string& text) const {
        return settings_file().find(text) != std::string::npos;
    }

    // The Discord activity type of the last activity arrpc received.
    bool last_activity_type_is(int type) const {
        const auto events = discord->events();
        return !events.empty() && events.back()["activity"].is_object() &&
               events.back()["activity"].value("type", -1) == type;
    }

    bool requested(const std::string& path) const {
        const auto requests = live->requests();
        return std::any_of(requests.begin(), requests.end(),
                           [&](const auto& request) { return request.path == path; });
    }

    std::string window;
};

TEST_F(SettingsWindowEndToEndTest, OpensFromTheTrayChangesTheActivityReloadsInAnotherLanguageAndReopens) {
    // The news that the start after the reload loads (a first start does not), with its banner.
    const auto banner = dir / "banner.png";
    test::e2e::make_picture(tools, banner, "0x3050a0", 700, 140);
    const auto banner_url = live->base_url() + "/banner.png";
    const nlohmann::json news{
        {"news",
         {{{"id", 7},
           {"meta", {{"published", true}, {"popup", false}}},
           {"shortTitle", {{"en", "Settings news"}}},
           {"title", {{"en", "News in the settings"}}},
           {"content", {{"en", "A page of **news** with [a link](https://example.org/news)."}}},
           {"banner", {{"en", banner_url}}},
           {"buttons",
            {{{"label", {{"en", "Read more"}}}, {"url", "https://example.org/more"}, {"aside", false}}}}}}}};
    live->get("/v1/static/news.min.json", test::answer(200, news.dump()));
    live->get("/banner.png", test::answer(200, test::read_file(banner), "image/png"));

    start_player({{"Settings Song", "Settings Artist", "Settings Album"}}, 600);
    // A first start: no statistics yet.
    auto& program = start_corvala(default_settings(), {}, std::nullopt);

    ASSERT_TRUE(wait_for_activity_with({R"("details":"Settings Song")"}, 0, 30s)) << program.log();
    ASSERT_TRUE(test::wait_until([&] { return last_activity_type_is(2); })) << "not Listening";

    ASSERT_NO_FATAL_FAILURE(open_settings_from_tray());
    window = one_settings_window(10s);
    ASSERT_FALSE(window.empty()) << "Settings did not open a window\n" << program.log();
    ASSERT_NO_FATAL_FAILURE(open_settings_from_tray());
    EXPECT_FALSE(test::wait_until([&] { return settings_windows().size() > 1; }, 1s))
        << "a second Settings opened a second window";
    ASSERT_EQ(settings_windows(), std::vector<std::string>{window})
        << "a second Settings replaced the window";

    display->focus(window);
    ASSERT_NO_FATAL_FAILURE(category(0));
    shot("general");
    ASSERT_NO_FATAL_FAILURE(category(1));
    shot("discord");
    ASSERT_NO_FATAL_FAILURE(category(2));
    shot("appearance");
    // The tab of the player that plays, beside "General".
    ASSERT_TRUE(display->click(window, 239, 24, 1));
    shot("appearance-mpv");
    ASSERT_TRUE(display->click(window, 178, 24, 1));

    // The activity type, the first choice of the Appearance page: one step down is "Watching".
    ASSERT_TRUE(display->click(window, 289, 87, 5));
    ASSERT_TRUE(test::wait_until([&] { return settings_hold(R"("activity_type": "watching")"); }))
        << settings_file();
    ASSERT_TRUE(test::wait_until([&] { return last_activity_type_is(3); }))
        << "arrpc saw no Watching activity";
    shot("appearance-watching");
    ASSERT_NO_FATAL_FAILURE(category(3));
    shot("services");
    ASSERT_NO_FATAL_FAILURE(category(4));
    shot("advanced");

    // Another language: Deutsch, six entries below the system's, then Apply beside the box.
    ASSERT_NO_FATAL_FAILURE(category(0));
    ASSERT_TRUE(display->click(window, 301, 61, 5, 6));
    shot("general-language");
    EXPECT_TRUE(settings_hold(R"("activity_type": "watching")")) << "the activity type changed again";
    ASSERT_TRUE(display->click(window, 403, 61, 1));
    ASSERT_TRUE(program.wait_for_log("Application startup", 2, 15s)) << "no reload\n" << program.log();
    EXPECT_TRUE(program.running()) << "the reload ended the process";
    EXPECT_TRUE(settings_hold(R"("language": "de")")) << settings_file();
    window = one_settings_window(15s);
    ASSERT_FALSE(window.empty()) << "the reload did not open the window again\n" << program.log();
    shot("reopened");

    // Escape rejects the dialog, as its close button does; then it opens again.
    display->focus(window);
    ASSERT_TRUE(display->key("Escape"));
    ASSERT_TRUE(test::wait_until([&] { return settings_windows().empty(); })) << "the window did not close";
    ASSERT_NO_FATAL_FAILURE(open_settings_from_tray());
    window = one_settings_window(10s);
    ASSERT_FALSE(window.empty()) << "the window did not open again\n" << program.log();

    // The start after the reload loaded the news: it leads the new window.
    EXPECT_EQ(program.log_count("ERROR News"), 0) << program.log();
    EXPECT_TRUE(requested("/v1/static/news.min.json"));
    ASSERT_NO_FATAL_FAILURE(category(0));
    shot("news");
    ASSERT_NO_FATAL_FAILURE(category(3));
    shot("appearance-after-reload");

    EXPECT_EQ(stop_corvala(), 0) << program.log();
}

} // namespace
