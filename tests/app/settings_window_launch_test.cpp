// The settings window as the tray opens it: one window at a time, wired to the application, and the
// reload that brings it back in a new application.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QStackedWidget>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "ui/settings/settings_window.h"
#include "ui/tray_menu.h"

namespace {

using test::app::ApplicationTest;
using test::app::settings_json;
using test::app::write_data_file;
using testing::HasSubstr;

// Finds a tray menu action by its exact text; on a miss it records a non-fatal failure and returns
// null.
QAction* tray_entry(Application& app, const QString& text) {
    for (QAction* action : app.tray_menu()->menu()->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    ADD_FAILURE() << "no tray entry " << text.toStdString();
    return nullptr;
}

// Finds a child of root by text. Combo boxes match when any item has that text, and other widget
// types match by their own text(), so T needs text() unless it is QComboBox.
template <typename T>
T* find_widget(QWidget* root, const QString& text) {
    for (T* widget : root->findChildren<T*>()) {
        if constexpr (std::is_same_v<T, QComboBox>) {
            if (widget->findText(text) >= 0) {
                return widget;
            }
        } else if (widget->text() == text) {
            return widget;
        }
    }
    ADD_FAILURE() << "no widget " << text.toStdString();
    return nullptr;
}

class SettingsWindowLaunch : public ApplicationTest {
protected:
    void SetUp() override {
        ApplicationTest::SetUp();
        // Media detection is off, so no origin runs during the window tests.
        write_data_file("settings.json", settings_json(R"("advanced": {"media_detection": "none"})"));
        // Not a first start, whose window would be one more dialog, and the reminders were shown.
        write_data_file("stats.json", R"({"version": 1, "last_used_version": "2.3.2",
            "application_install_time": "2024-01-01T00:00:00.000000Z",
            "last_discord_invite_notification_time": "2024-01-01T00:00:00.000000Z",
            "last_donate_notification_time": "2024-01-01T00:00:00.000000Z"})");
    }

    // Runs the application through `steps`, one per turn of its event loop; the loop ends with
    // `exit_code` after the last step.
    int run_steps(std::vector<std::function<void()>> steps, int exit_code = 0) {
        std::size_t next = 0;
        return run_app(
            [&] {
                // Each turn runs one step and reports done once all steps have run, so the event
                // loop turns between steps; with no steps the loop is done at once.
                if (next < steps.size()) {
                    steps[next++]();
                }
                return next >= steps.size();
            },
            exit_code);
    }
};

TEST_F(SettingsWindowLaunch, TheTrayOpensOneWindowAndClosingItDeletesIt) {
    make_app();
    // The QPointer goes null when the window is deleted, which lets the last step check the
    // deletion.
    QPointer<SettingsWindow> first;
    run_steps({
        [&] { tray_entry(*app, "Settings")->trigger(); },
        [&] {
            first = app->settings_window();
            ASSERT_NE(first, nullptr);
            EXPECT_TRUE(first->isVisible());
            const auto flags = first->windowFlags();
            EXPECT_TRUE(flags.testFlags(Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint));
            EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
            // Minimizing before the second trigger lets the next step check that the tray brings
            // the same window back instead of making another.
            first->showMinimized();
            tray_entry(*app, "Settings")->trigger();
        },
        [&] {
            EXPECT_EQ(app->settings_window(), first.data()) << "a second choice raises the same window";
            EXPECT_FALSE(first->isMinimized());
            EXPECT_EQ(Application::count_open_windows(), 1);
            // The close finishes in a later turn, and the empty step after this one gives it that
            // turn before the checks.
            first->close();
        },
        [&] {},
        [&] {
            EXPECT_EQ(app->settings_window(), nullptr);
            EXPECT_TRUE(first.isNull()) << "deleted once it finished";
        },
    });
    const auto text = log();
    // The log shows the app became a foreground application for the window and went back to the
    // background after it closed.
    EXPECT_THAT(text, HasSubstr("INFO Mac: The app is temporarily a foreground application"));
    EXPECT_THAT(text, HasSubstr("INFO Mac: The app is now a background application again"));
}

TEST_F(SettingsWindowLaunch, ChangesInTheWindowAreSavedAndTrayChangesReachTheWindow) {
    make_app();
    QCheckBox* enable = nullptr;
    run_steps({
        [&] { app->ui_create_or_activate_settings_window(); },
        [&] {
            auto* stack = app->settings_window()->findChild<QStackedWidget*>();
            stack->setCurrentIndex(1); // Discord
            enable = find_widget<QCheckBox>(stack->currentWidget(), "Enable presence");
            ASSERT_TRUE(enable && enable->isChecked());
            // Page 0 is the general page. Clicking the news checkbox saves at once, and the next
            // step reads that from settings.json.
            find_widget<QCheckBox>(stack->widget(0), "Notify about news from the developer")->click();
        },
        [&] {
            const auto saved = nlohmann::json::parse(test::app::read_data_file("settings.json"));
            EXPECT_EQ(saved["miscellaneous"]["show_news_popups"], false);
            app->tray_menu()->presence_action()->trigger(); // the tray switches the presence off
        },
        [&] {},
        [&] {
            // After an idle turn, the tray's switch has reached the window's checkbox; clicking
            // the checkbox turns presence back on and saves enabled as true.
            EXPECT_FALSE(app->presence_enabled());
            EXPECT_FALSE(enable->isChecked());
            enable->click(); // and the window on again
        },
        [&] {
            EXPECT_TRUE(app->presence_enabled());
            EXPECT_EQ(nlohmann::json::parse(test::app::read_data_file("settings.json"))["enabled"], true);
        },
    });
}

TEST_F(SettingsWindowLaunch, AThemeSwitchRepaintsTheOpenWindow) {
    using components::system_theme::theme;
    make_app();
    // Reads one palette colour of the open window as a hex name.
    const auto colour = [&](QPalette::ColorRole role) {
        return app->settings_window()->palette().color(role).name().toStdString();
    };
    run_steps({
        [&] { app->ui_create_or_activate_settings_window(); },
        [&] {
            ASSERT_EQ(colour(QPalette::Window), "#ffffff");
            app->ui_update_theme(theme::light, theme::dark); // what a switch of the system to dark applies
            EXPECT_EQ(colour(QPalette::Window), "#2d2d2d");
            EXPECT_EQ(colour(QPalette::WindowText), "#ffffff");
            // Switching back to light must restore the white window colour.
            app->ui_update_theme(theme::light, theme::light);
            EXPECT_EQ(colour(QPalette::Window), "#ffffff");
        },
    });
}

TEST_F(SettingsWindowLaunch, ApplyingALanguageReloadsAndTheNextApplicationOpensTheWindow) {
    make_app();
    // run_app is used directly because the number of turns is not fixed: the first turns open the
    // window, then each turn applies the language and returns false until the reload ends the
    // loop.
    const int code = run_app(
        [&] {
            if (!app->settings_window()) {
                app->ui_create_or_activate_settings_window();
                return false;
            }
            QWidget* general = app->settings_window()->findChild<QStackedWidget*>()->widget(0);
            auto* languages = find_widget<QComboBox>(general, "Deutsch");
            languages->setCurrentIndex(languages->findText("Deutsch"));
            find_widget<QPushButton>(general, "Apply")->click();
            return false; // the reload ends the loop
        },
        0);
    // The loop ends with the reload-and-open-settings code, not the 0 given as the normal exit
    // code.
    EXPECT_EQ(code, Application::reload_and_open_settings_exit_code);
    EXPECT_EQ(nlohmann::json::parse(test::app::read_data_file("settings.json"))["language"], "de");
    app.reset();

    // A second application in the same test, told to open settings at start as the reload asks,
    // must show the window on its first turn.
    make_app();
    app->set_open_settings_at_start(true);
    run_steps({[&] {
        ASSERT_NE(app->settings_window(), nullptr);
        EXPECT_TRUE(app->settings_window()->isVisible());
    }});
}

} // namespace
