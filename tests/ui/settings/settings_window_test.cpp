// The window shell: construction, categories, syncing, player tabs, and how the window treats the
// callbacks it is given.

#include <atomic>
#include <thread>

#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include "settings_window_harness.h"
#include "support/log_capture.h"

namespace {

using test::Settings;
using namespace std::chrono_literals;

// Each case starts from a complete set of options from the harness and clears one or two required
// members. Construction must then throw std::invalid_argument with exactly the case's message. A
// window that constructs is itself a failure. The end of the test checks that the reopen and news
// callbacks are optional.
TEST(SettingsWindowOptionsTest, EachMissingRequiredOptionIsNamed) {
    test::SettingsWindowHarness harness;
    // The message is compared character for character, and clear mutates the copy of the options
    // made for that case only.
    struct Case {
        const char* message;
        std::function<void(SettingsWindowOptions&)> clear;
    };
    const Case cases[] = {
        {"The settings manager cannot be null", [](auto& o) { o.settings_manager = nullptr; }},
        {"The stats manager cannot be null", [](auto& o) { o.stats_manager = nullptr; }},
        {"The player manager cannot be null", [](auto& o) { o.player_manager = nullptr; }},
        {"The sharing policy cannot be null", [](auto& o) { o.sharing_policy = nullptr; }},
        {"The player use timestamps cannot be null", [](auto& o) { o.player_use_timestamps = nullptr; }},
        {"The player icons cannot be null", [](auto& o) { o.player_icons = nullptr; }},
        {"The save settings callback cannot be null", [](auto& o) { o.save_settings_callback = nullptr; }},
        {"The save stats callback cannot be null", [](auto& o) { o.save_stats_callback = nullptr; }},
        {"The application reload callback cannot be null", [](auto& o) { o.application_reload_callback = nullptr; }},
        {"The update theme callback cannot be null", [](auto& o) { o.update_theme_callback = nullptr; }},
        {"The automatic updates callback cannot be null", [](auto& o) { o.automatic_updates_callback = nullptr; }},
        {"The check for updates callback cannot be null", [](auto& o) { o.check_for_updates_callback = nullptr; }},
        {"The view changelog callback cannot be null", [](auto& o) { o.view_changelog_callback = nullptr; }},
        {"The toggle presence callback cannot be null", [](auto& o) { o.toggle_presence_callback = nullptr; }},
        {"The is player detected callback cannot be null", [](auto& o) { o.is_player_detected_callback = nullptr; }},
        // The first missing one in this order is reported.
        {"The settings manager cannot be null",
         [](auto& o) {
             // Both the settings manager and the save settings callback are cleared, but only the
             // settings manager's message is expected, because it is checked earlier.
             o.settings_manager = nullptr;
             o.save_settings_callback = nullptr;
         }},
        {"The player use timestamps cannot be null",
         [](auto& o) {
             // Icons are cleared first in this lambda, yet the timestamps' message is expected:
             // the order of the checks counts, not the order of clearing.
             o.player_icons = nullptr;
             o.player_use_timestamps = nullptr;
         }},
    };
    for (const auto& c : cases) {
        // options() returns a new value on each pass, so no case inherits a member cleared by the
        // case before it.
        auto options = harness.options();
        c.clear(options);
        try {
            // The window lives only inside the try block, so one that wrongly constructs is
            // destroyed before the next case.
            SettingsWindow window(options);
            ADD_FAILURE() << "constructed without: " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }

    // With only the two optional callbacks removed, every required member is still set, so
    // construction must not throw.
    auto options = harness.options();
    options.reopen_settings_window_callback = nullptr;
    options.show_news_callback = nullptr;
    EXPECT_NO_THROW(SettingsWindow window(options));
}

TEST(SettingsWindowTest, OpensOnGeneralWithFiveCategoriesAndSavesNothing) {
    test::SettingsWindowHarness harness;
    SettingsWindow& window = harness.open();
    EXPECT_EQ(window.windowTitle(), "Settings");

    auto* tree = window.findChild<QTreeView*>();
    auto* model = qobject_cast<QStandardItemModel*>(tree->model());
    QStringList rows;
    for (int row = 0; row < model->rowCount(); ++row) {
        rows << model->item(row)->text();
    }
    EXPECT_EQ(rows, (QStringList{"General", "Discord", "Services", "Advanced"}));
    // Row 1 is Discord, and Appearance must be its only child.
    ASSERT_EQ(model->item(1)->rowCount(), 1);
    EXPECT_EQ(model->item(1)->child(0)->text(), "Appearance");
    EXPECT_EQ(tree->currentIndex(), model->item(0)->index());
    // The stack holds five pages, one per tree entry: four top-level rows plus Appearance.
    EXPECT_EQ(window.findChild<QStackedWidget*>()->count(), 5);

    int shown = 0;
    // The connection is made after open(), so only the show below is counted; the expected 1 means
    // dialogShown fires once per show.
    QObject::connect(&window, &SettingsWindow::dialogShown, [&] { ++shown; });
    window.hide();
    window.show();
    EXPECT_EQ(shown, 1);

    // Filling the combo boxes and their first sync select entries: no handler may run for that.
    EXPECT_EQ(harness.settings_saves, 0);
    // The harness never called save_all() here, so the file can only exist if the window saved
    // something.
    EXPECT_FALSE(std::filesystem::exists(harness.dir / "settings.json"));
}

TEST(SettingsWindowTest, ASyncShowsChangesMadeElsewhereOnTheVisiblePageAndOnOthersWhenShown) {
    test::SettingsWindowHarness harness;
    SettingsWindow& window = harness.open();
    QWidget* general = harness.show_category("General");
    QCheckBox* update_popups = test::check_box(general, "Notify when a new version is available");
    QCheckBox* branding = test::check_box(harness.show_tab("General"), "Show \"Get this status\" in the presence");
    harness.show_category("General");
    ASSERT_TRUE(update_popups->isChecked());
    ASSERT_TRUE(branding->isChecked());

    {
        // The edits are made under the manager's mutex, as code on another thread would make them;
        // sync() then reads the document.
        std::lock_guard lock(harness.settings_manager->mutex());
        harness.settings().miscellaneous.show_update_popups = false;
        harness.settings().presence.show_branding = false;
    }
    window.sync();
    // settle() delivers what sync() posted, so the visible General page has been updated before
    // the checks.
    test::settle();
    EXPECT_FALSE(update_popups->isChecked());
    // The branding box is on the Appearance General tab, which is not shown now, so it keeps its
    // old state.
    EXPECT_TRUE(branding->isChecked()) << "a hidden page is synced when it is shown";

    harness.show_tab("General");
    // Showing the tab syncs it, which picks up the change made under the lock.
    EXPECT_FALSE(branding->isChecked());
    // Syncing only reads the document, so no save callback may run.
    EXPECT_EQ(harness.settings_saves, 0);
}

TEST(SettingsWindowTest, PlayerTabsPutPlayersSeenInThisRunFirstTheLatestFirst) {
    test::SettingsWindowHarness harness;
    const auto now = std::chrono::system_clock::now();
    *harness.last_seen = {{"vlc", now}, {"spotify", now - 1min}};
    harness.settings().player_overrides.well_known["mpv"].show_paused_media = true;
    harness.settings().player_overrides.well_known["vlc"].show_paused_media = true;
    // The unknown bundle matches no catalogue player and gets no tab. Deezer and mpv follow the
    // players that were seen.
    harness.stats().discovered_players = {
        {MediaInterface::MacMediaRemote, "com.spotify.client", "Spotify"},
        {MediaInterface::MacMediaRemote, "com.deezer.deezer-desktop", "Deezer"},
        {MediaInterface::MacMediaRemote, "org.example.unknown", "Unknown"},
    };
    harness.open();
    EXPECT_EQ(harness.tab_captions(), (QStringList{"General", "VLC", "Spotify", "Deezer", "mpv"}));
}

TEST(SettingsWindowTest, AddPlayerInsertsOrMovesItsTabRightAfterGeneral) {
    test::SettingsWindowHarness harness;
    for (const char* id : {"apple-music", "deezer", "mpv"}) {
        harness.settings().player_overrides.well_known[id].show_paused_media = true;
    }
    SettingsWindow& window = harness.open();
    // The page pointer is kept so the test can check that moving a tab keeps the same widget as
    // current.
    QWidget* mpv_page = harness.show_tab("mpv");

    // mpv already has a tab, so it is moved to index 1 and the other tabs keep their relative
    // order.
    window.add_player("mpv");
    test::settle();
    EXPECT_EQ(harness.tab_captions(), (QStringList{"General", "mpv", "Apple Music", "Deezer"}));
    EXPECT_EQ(harness.appearance_tabs()->currentWidget(), mpv_page) << "a moved tab that was current stays current";

    // Tracing the expected order: deezer moves to index 1, giving General, Deezer, mpv, Apple
    // Music. vlc is then inserted at index 1, pushing the others right.
    window.add_player("deezer");
    window.add_player("vlc");
    // The capture starts here, so only what the next calls log is checked.
    test::LogCapture log;
    // ghost is not in the catalogue, so it gets no tab and only a warning is logged.
    window.add_player("ghost");
    test::settle();
    EXPECT_EQ(harness.tab_captions(), (QStringList{"General", "VLC", "Deezer", "mpv", "Apple Music"}));
    EXPECT_EQ(harness.appearance_tabs()->currentWidget(), mpv_page);
    EXPECT_TRUE(log.contains("WARNING Settings: Cannot create tab for player ghost: The player is not known"));
}

// A player that the catalogue no longer knows gets no tab; the tabs after it must still be found.
TEST(SettingsWindowTest, TabsAfterAPlayerWithoutTabAreMovedAndRemovedCorrectly) {
    test::SettingsWindowHarness harness;
    // ghost has an override but no tab, so positions among overrides and positions among tabs
    // differ from here on.
    for (const char* id : {"apple-music", "ghost", "mpv", "vlc"}) {
        harness.settings().player_overrides.well_known[id].show_paused_media = true;
    }
    SettingsWindow& window = harness.open();
    ASSERT_EQ(harness.tab_captions(), (QStringList{"General", "Apple Music", "mpv", "VLC"}));

    // vlc moves from the end to index 1, past the ghost entry that has no tab.
    window.add_player("vlc");
    test::settle();
    EXPECT_EQ(harness.tab_captions(), (QStringList{"General", "VLC", "Apple Music", "mpv"}));

    // The mpv tab is last (index 3), so removing it leaves Apple Music current at index 2.
    test::push_button(harness.show_tab("mpv"), "Remove player")->click();
    test::settle();
    EXPECT_EQ(harness.tab_captions(), (QStringList{"General", "VLC", "Apple Music"}));
    EXPECT_EQ(harness.appearance_tabs()->currentIndex(), 2);
    // Only mpv's override is erased; vlc's override, whose tab moved, stays.
    EXPECT_FALSE(harness.settings().player_overrides.well_known.contains("mpv"));
    EXPECT_TRUE(harness.settings().player_overrides.well_known.contains("vlc"));
}

// The reload deletes the window from inside the callback, as the tray's "finished" handler does;
// the closure that is running then must still be alive, and the window must not be touched again.
// (Under AddressSanitizer a use after free fails the test.)
TEST(SettingsWindowCallbacksTest, AReloadThatDeletesTheWindowEndsTheHandlerSafely) {
    test::SettingsWindowHarness harness;
    auto options = harness.options();
    bool reloaded = false;
    // The closure holds its own 100-character string by value, long enough to need a heap
    // allocation in common standard libraries. If the closure were freed along with the window,
    // the comparison after close_window() would read freed memory.
    options.application_reload_callback = [&harness, &reloaded, captured = std::string(100, 'r')] {
        harness.close_window();
        reloaded = captured == std::string(100, 'r');
    };
    harness.open(options);
    QWidget* general = harness.show_category("General");
    // Choosing a language alone changes nothing; Apply stores it and calls the reload callback.
    test::choose(test::combo_box(general, "Deutsch"), "Deutsch");
    test::push_button(general, "Apply")->click();
    test::settle();
    EXPECT_TRUE(reloaded);
    EXPECT_EQ(harness.window(), nullptr);
    // The language was stored before the reload callback destroyed the window.
    EXPECT_EQ(harness.settings().language, "de");
}

TEST(SettingsWindowCallbacksTest, TheWindowMayBeDeletedWhileTheChangelogCallbackRunsItsOwnLoop) {
    test::SettingsWindowHarness harness;
    auto options = harness.options();
    bool finished = false;
    // The callback runs a nested event loop, and the window is deleted inside it while the
    // button's handler is still on the stack.
    options.view_changelog_callback = [&harness, &finished, captured = std::string(100, 'c')] {
        QEventLoop loop;
        // The timer's context is the loop, so the deletion happens inside loop.exec(), not after
        // the callback returns.
        QTimer::singleShot(0, &loop, [&] {
            harness.close_window();
            loop.quit();
        });
        loop.exec();
        // The captured copy is read only after the window is gone.
        finished = captured == std::string(100, 'c');
    };
    harness.open(options);
    test::push_button(harness.show_category("General"), "View changelog")->click();
    test::settle();
    EXPECT_TRUE(finished);
    EXPECT_EQ(harness.window(), nullptr);
}

TEST(SettingsWindowCallbacksTest, ChangingTheAppThemeRebuildsTheWindowAfterTheCurrentEvent) {
    test::SettingsWindowHarness harness;
    auto options = harness.options();
    int reopened = 0;
    // The callback reopens with the same options; open() destroys the window that asked for the
    // rebuild.
    options.reopen_settings_window_callback = [&harness, &reopened, options] {
        ++reopened;
        harness.open(options); // deletes the window that asked for it
    };
    harness.open(options);
    // A QPointer turns null when its QObject is destroyed, so it can show that the old window was
    // deleted without holding a dangling pointer.
    const QPointer<SettingsWindow> first = harness.window();
    test::choose(test::combo_box_after(harness.show_category("General"), "App theme"), "Dark");
    // The rebuild happens after the current event, so the test must settle before checking.
    test::settle();
    EXPECT_EQ(reopened, 1);
    EXPECT_TRUE(first.isNull());
    EXPECT_NE(harness.window(), nullptr);
    EXPECT_EQ(harness.settings().miscellaneous.tray_menu_theme_override, Settings::AppTheme::Dark);
    // The theme is stored and the update theme callback runs once, before the rebuild.
    EXPECT_EQ(harness.theme_updates, 1);
}

TEST(SettingsWindowCallbacksTest, WithoutTheOptionalCallbacksTheirControlsAreGoneOrQuiet) {
    test::SettingsWindowHarness harness;
    auto options = harness.options();
    options.reopen_settings_window_callback = nullptr;
    options.show_news_callback = nullptr;
    harness.open(options);
    QWidget* general = harness.show_category("General");
    // Without the news callback, no button on the General page may offer the news.
    for (auto* button : general->findChildren<QPushButton*>()) {
        EXPECT_NE(button->text(), "View the latest news");
    }
    test::LogCapture log;
    test::choose(test::combo_box_after(general, "App theme"), "Light");
    test::settle();
    // If the expectation fails, the captured log is printed with it.
    EXPECT_FALSE(log.contains("callback failed")) << log.text();
    EXPECT_EQ(harness.settings().miscellaneous.tray_menu_theme_override, Settings::AppTheme::Light);
    EXPECT_EQ(harness.theme_updates, 1);
    // Without a reopen callback, the theme change leaves the same window open.
    EXPECT_NE(harness.window(), nullptr);
}

TEST(SettingsWindowCallbacksTest, AFailingSaveIsLoggedAndTheWindowGoesOn) {
    test::SettingsWindowHarness harness;
    auto options = harness.options();
    // Every settings save throws, so each change made in the window reaches a callback that fails.
    options.save_settings_callback = [](SettingsManager<Settings>&) {
        throw std::runtime_error("no hook with that ID is registered");
    };
    harness.open(options);
    QCheckBox* news = test::check_box(harness.show_category("General"), "Notify about news from the developer");
    test::LogCapture log;
    news->click();
    test::settle();
    // The window catches the exception and logs it with its text instead of letting it escape the
    // click.
    EXPECT_TRUE(log.contains("ERROR Settings: The save settings callback failed: no hook with that ID is registered"));
    EXPECT_FALSE(harness.settings().miscellaneous.show_news_popups);
    // Both the stored value and the box end unchecked after the failed save.
    EXPECT_FALSE(news->isChecked());
}

// The application's save takes pipeline locks, and the pipeline's thread takes the settings lock
// in the sharing policy: a callback run under the settings lock would deadlock them.
TEST(SettingsWindowCallbacksTest, CallbacksRunWithoutTheSettingsLock) {
    test::SettingsWindowHarness harness;
    // The check runs on another thread, because try-locking a non-recursive mutex that the calling
    // thread already holds is undefined. The thread is joined before free is read.
    const auto lock_is_free = [&harness] {
        std::atomic<bool> free = false;
        std::thread([&] {
            std::unique_lock lock(harness.settings_manager->mutex(), std::try_to_lock);
            free = lock.owns_lock();
        }).join();
        return free.load();
    };
    std::vector<std::string> held;
    auto options = harness.options();
    // Each wrapper keeps the harness's callback and calls it, so the harness's counters still
    // advance.
    const auto save = options.save_settings_callback;
    options.save_settings_callback = [&, save](SettingsManager<Settings>& manager) {
        if (!lock_is_free()) {
            held.push_back("save settings");
        }
        save(manager);
    };
    const auto save_stats = options.save_stats_callback;
    options.save_stats_callback = [&, save_stats](SettingsManager<test::Stats>& manager) {
        if (!lock_is_free()) {
            held.push_back("save stats");
        }
        save_stats(manager);
    };
    const auto toggle = options.toggle_presence_callback;
    options.toggle_presence_callback = [&, toggle](bool enabled) {
        if (!lock_is_free()) {
            held.push_back("toggle presence");
        }
        toggle(enabled);
    };
    // Every player is reported as detected, so the probe runs for each player the window asks
    // about.
    options.is_player_detected_callback = [&](const std::string&) {
        if (!lock_is_free()) {
            held.push_back("is player detected");
        }
        return true;
    };
    // mpv gets an entry with all three flags false, plus an override so it has a tab with a
    // "Remove player" button.
    harness.settings().players.well_known["mpv"] = {false, false, false};
    harness.settings().player_overrides.well_known["mpv"].show_paused_media = true;
    harness.open(options);

    QWidget* discord = harness.show_category("Discord");
    test::check_box(discord, "Enable presence")->click();
    test::player_row_check(discord, "mpv")->click();
    test::settle();
    test::push_button(harness.show_tab("mpv"), "Remove player")->click();
    test::settle();
    // Enabling presence and the mpv row click each save settings, hence at least two saves.
    EXPECT_GE(harness.settings_saves, 2);
    // Removing the player is the only step here that saves the statistics.
    EXPECT_EQ(harness.stats_saves, 1);
    // held.front() is evaluated only when the expectation fails, that is, when held is not empty.
    EXPECT_TRUE(held.empty()) << held.front();
}

} // namespace
