/*
 * Drives the General page of the settings window through the shared harness and checks the
 * language box, its Apply and Help buttons, the two theme boxes and the changelog button. Each
 * test sets stored values on harness.settings() first and then calls open(), which shows the page
 * and finds its widgets by their visible text. Widget changes go through test::choose or clicks
 * followed by test::settle, so queued work runs before any check. The harness counters then show
 * which window callbacks fired.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsEffect>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "settings_window_harness.h"
#include "ui/settings/translations_languages.h"

namespace {

using test::Settings;

class GeneralPage : public testing::Test {
protected:
    // Must run after any edit to harness.settings(), since the window reads the stored values when
    // it opens; the language box is found as the one box that lists "System language".
    void open() {
        harness.open();
        page = harness.show_category("General");
        languages = test::combo_box(page, "System language");
        apply = test::push_button(page, "Apply");
        help = test::push_button(page, "Help with translating");
    }

    // Apply and Help share a place and are shown one at a time, so Apply counts as offered only
    // when it is visible and Help is hidden.
    bool apply_offered() const { return !apply->isHidden() && help->isHidden(); }

    test::SettingsWindowHarness harness;
    QWidget* page = nullptr;
    QComboBox* languages = nullptr;
    QPushButton* apply = nullptr;
    QPushButton* help = nullptr;
};

TEST(TranslationsTest, TheShippedLanguages) {
    const auto& codes = translations::languages();
    // There are 27 codes, beginning with "en" and ending with "zh-CN", and the same container
    // comes back on every call.
    ASSERT_EQ(codes.size(), 27u);
    EXPECT_EQ(codes.front(), "en");
    EXPECT_EQ(codes.back(), "zh-CN");
    EXPECT_EQ(&codes, &translations::languages());
}

TEST_F(GeneralPage, LanguagesAreListedEnglishFirstThenByCode) {
    harness.settings().language = "pt-PT";
    open();
    // The 29 rows are the 27 languages plus two rows above them: "System language" at 0 and row 1,
    // which is not checked here. So English lands at row 2 and the stored "pt-PT" at row 20.
    ASSERT_EQ(languages->count(), 29);
    EXPECT_EQ(languages->itemText(0), "System language");
    EXPECT_EQ(languages->itemText(2), "English");
    EXPECT_EQ(languages->itemText(3), "Afrikaans");
    EXPECT_EQ(languages->itemText(8), QString::fromUtf8("Español"));
    EXPECT_EQ(languages->itemText(28), QString::fromUtf8("正體中文"));
    EXPECT_EQ(languages->currentIndex(), 20);
    EXPECT_FALSE(apply_offered());
    // Untranslated, the row is labelled once.
    bool labelled = false;
    // Every label is checked: none may contain "/", and at least one must read exactly "Language".
    for (auto* label : page->findChildren<QLabel*>()) {
        labelled = labelled || label->text() == "Language";
        EXPECT_FALSE(label->text().contains("/")) << label->text().toStdString();
    }
    EXPECT_TRUE(labelled);
}

TEST_F(GeneralPage, ApplyIsOfferedWhileTheChoiceDiffersFromTheStoredLanguage) {
    open();
    EXPECT_EQ(languages->currentIndex(), 0);
    EXPECT_FALSE(apply_offered());
    test::choose(languages, "Deutsch");
    EXPECT_TRUE(apply_offered());
    test::choose(languages, "System language");
    EXPECT_FALSE(apply_offered());
    EXPECT_EQ(harness.settings_saves, 0);
}

TEST_F(GeneralPage, AnUnknownStoredLanguageShowsNoEntryAndAnyChoiceCanBeApplied) {
    harness.settings().language = "tlh";
    open();
    // A code with no row leaves the box with no selection, so any row, even "System language",
    // differs from the stored value; applying it stores no language and reloads once.
    EXPECT_EQ(languages->currentIndex(), -1);
    test::choose(languages, "System language");
    ASSERT_TRUE(apply_offered());
    apply->click();
    test::settle();
    EXPECT_EQ(harness.settings().language, std::nullopt);
    EXPECT_EQ(harness.reloads, 1);
}

// Any setter syncs the whole page; a choice that waits for "Apply" must survive it.
TEST_F(GeneralPage, APendingLanguageChoiceSurvivesOtherChangesAndIsApplied) {
    harness.settings().language = "de";
    open();
    test::choose(languages, "System language");
    // Changes an unrelated option so the page syncs while "System language" is still waiting for
    // Apply.
    test::check_box(page, "Notify about news from the developer")->click();
    test::settle();
    EXPECT_EQ(languages->currentText(), "System language");
    ASSERT_TRUE(apply_offered());

    apply->click();
    test::settle();
    EXPECT_EQ(harness.settings().language, std::nullopt);
    EXPECT_EQ(harness.reloads, 1);
}

TEST_F(GeneralPage, TheLanguageBoxFollowsAChangeMadeElsewhereWhenNothingIsPending) {
    open();
    {
        // The change is made under the manager's mutex, as the harness's save callbacks lock it,
        // and sync() then pushes it to the page.
        std::lock_guard lock(harness.settings_manager->mutex());
        harness.settings().language = "fr";
    }
    harness.window()->sync();
    test::settle();
    EXPECT_EQ(languages->currentText(), QString::fromUtf8("français"));
    EXPECT_FALSE(apply_offered());
}

TEST_F(GeneralPage, ThemesShowTheStoredValueAndOnlyTheAppThemeRebuildsTheWindow) {
    // The icon override holds None, which its box shows as "System theme"; the menu override is
    // the value the "App theme" box shows.
    harness.settings().miscellaneous.tray_icon_theme_override = Settings::AppTheme::None;
    harness.settings().miscellaneous.tray_menu_theme_override = Settings::AppTheme::Dark;
    open();
    QComboBox* tray_icon = test::combo_box_after(page, "Tray icon theme");
    QComboBox* app = test::combo_box_after(page, "App theme");
    EXPECT_EQ(tray_icon->currentText(), "System theme");
    EXPECT_EQ(app->currentText(), "Dark");
    EXPECT_EQ(harness.settings_saves, 0);

    // A tray icon change only updates the theme, while an App theme change also reopens the
    // window; choosing "System theme" there stores System.
    test::choose(tray_icon, "Light");
    EXPECT_EQ(harness.settings().miscellaneous.tray_icon_theme_override, Settings::AppTheme::Light);
    EXPECT_EQ(harness.theme_updates, 1);
    EXPECT_EQ(harness.reopens, 0);
    test::choose(app, "System theme");
    EXPECT_EQ(harness.settings().miscellaneous.tray_menu_theme_override, Settings::AppTheme::System);
    EXPECT_EQ(harness.theme_updates, 2);
    EXPECT_EQ(harness.reopens, 1);
}

TEST_F(GeneralPage, ViewChangelogStaysDimmedUntilAnotherPageIsShown) {
    open();
    QPushButton* changelog = test::push_button(page, "View changelog");
    changelog->click();
    test::settle();
    EXPECT_EQ(harness.changelog_views, 1);
    // Clicking disables the button and adds a graphics effect; both are undone when another
    // category is shown or reset_view_changelog_button() is called.
    EXPECT_FALSE(changelog->isEnabled());
    EXPECT_NE(changelog->graphicsEffect(), nullptr);

    harness.show_category("Discord");
    EXPECT_TRUE(changelog->isEnabled());
    EXPECT_EQ(changelog->graphicsEffect(), nullptr);

    harness.show_category("General");
    changelog->click();
    harness.window()->reset_view_changelog_button();
    EXPECT_TRUE(changelog->isEnabled());
}

} // namespace
