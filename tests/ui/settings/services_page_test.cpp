/*
 * Checks the Services page: the cover-upload switch, its cool-down lock and its pairing with the
 * always-local option, the two API check boxes that may not both be on, and the colour of the
 * privacy link. It also checks the restart hint on the Advanced page. The fixture's open() passes
 * the cool-down length through the window options and shows Services, and features() copies the
 * stored features under the settings mutex.
 */
#include <QCheckBox>
#include <QGraphicsEffect>
#include <QLabel>
#include <QPalette>
#include <QRadioButton>

#include <gtest/gtest.h>

#include "settings_window_harness.h"
#include "support/wait.h"

namespace {

using test::Settings;
using namespace std::chrono_literals;

const QString upload_text = "Upload cover images from media players";

class ServicesPage : public testing::Test {
protected:
    // Tests that wait out the lock pass a few seconds; the default is long enough that no test
    // waits for it.
    void open(std::chrono::milliseconds cooldown = 30s) {
        auto options = harness.options();
        options.proxy_toggle_cooldown = cooldown;
        harness.open(options);
        page = harness.show_category("Services");
    }

    Settings::Features features() {
        std::lock_guard lock(harness.settings_manager->mutex());
        return harness.settings().features;
    }

    test::SettingsWindowHarness harness;
    QWidget* page = nullptr;
};

// The cool-down runs 30 seconds in the program; here a few, which the four quick changes below
// stay well within.
TEST_F(ServicesPage, TheFourthQuickChangeOfTheUploadSwitchLocksItForTheCoolDown) {
    // The switch starts off, so the four clicks below go on, off, on, off.
    harness.settings().features.proxy_cover_images = false;
    open(3s);
    QCheckBox* upload = test::check_box(page, upload_text);
    // On, off, on: the third is within the limit's reach, but switching on is never refused.
    for (bool expected : {true, false, true}) {
        upload->click();
        test::settle();
        EXPECT_EQ(features().proxy_cover_images, expected);
        EXPECT_TRUE(upload->isEnabled());
    }

    upload->click(); // the fourth, to off: takes effect and locks the switch
    test::settle();
    EXPECT_FALSE(features().proxy_cover_images);
    EXPECT_FALSE(upload->isEnabled());
    EXPECT_NE(upload->graphicsEffect(), nullptr);
    // While the switch is locked, its caption counts down from the cool-down passed to open(),
    // here 3 seconds.
    EXPECT_EQ(upload->text(), "Don't spam this. Try again in 3 seconds");

    // "Always local" still switches uploading on meanwhile, and the locked box shows it.
    test::check_box(page, "Always use local cover images")->click();
    test::settle();
    // The locked box still follows the stored value when another option changes it.
    EXPECT_TRUE(upload->isChecked());

    // Polls until the cool-down has passed, after which the caption and look are restored.
    EXPECT_TRUE(test::wait_until([&] { return upload->isEnabled(); }));
    EXPECT_EQ(upload->text(), upload_text);
    EXPECT_EQ(upload->graphicsEffect(), nullptr);
}

TEST_F(ServicesPage, TwoQuickChangesAndSwitchingOnNeverLock) {
    open(3s);
    QCheckBox* upload = test::check_box(page, upload_text);
    // From the default, two clicks go off and back on, ending at the stored value true.
    upload->click();
    test::settle();
    upload->click();
    test::settle();
    EXPECT_TRUE(features().proxy_cover_images);
    EXPECT_TRUE(upload->isEnabled());
    EXPECT_EQ(upload->text(), upload_text);
}

TEST_F(ServicesPage, UploadingAndLocalCoversGoTogether) {
    open();
    QCheckBox* upload = test::check_box(page, upload_text);
    QCheckBox* always_local = test::check_box(page, "Always use local cover images");
    upload->click();
    test::settle();
    always_local->click();
    test::settle();
    EXPECT_TRUE(features().proxy_cover_images);
    EXPECT_TRUE(features().always_proxy_cover_images);
    EXPECT_TRUE(upload->isChecked());

    // Turning uploads off also clears the always-local option and unticks its box.
    upload->click();
    test::settle();
    EXPECT_FALSE(features().proxy_cover_images);
    EXPECT_FALSE(features().always_proxy_cover_images);
    EXPECT_FALSE(always_local->isChecked());
}

TEST_F(ServicesPage, AtMostOneAppleMusicSource) {
    ASSERT_FALSE(harness.settings().external_services.apple_music.has_value());
    open();
    QCheckBox* apple_music = test::check_box(page, "Use the Apple Music API, when listening to Apple Music");
    QCheckBox* itunes = test::check_box(page, "Use the iTunes API, when listening to Apple Music");
    // The first source is optional, and with no decision stored its box is unchecked.
    EXPECT_FALSE(apple_music->isChecked()) << "undecided shows unchecked";

    itunes->click();
    test::settle();
    // Checking either source unchecks the other. Unchecking the second leaves both off, and the
    // first is then stored as false rather than left undecided.
    apple_music->click();
    test::settle();
    EXPECT_TRUE(apple_music->isChecked());
    EXPECT_FALSE(itunes->isChecked());
    itunes->click();
    test::settle();
    EXPECT_FALSE(apple_music->isChecked());
    EXPECT_TRUE(itunes->isChecked());
    itunes->click();
    test::settle();
    EXPECT_FALSE(apple_music->isChecked());
    EXPECT_EQ(harness.settings().external_services.apple_music, false);
    EXPECT_FALSE(harness.settings().external_services.itunes);
}

TEST_F(ServicesPage, ThePrivacyLinkHasThePagesTextColour) {
    auto options = harness.options();
    // A distinct text colour in the palette lets the test find it in the link's inline style.
    options.palette.setColor(QPalette::WindowText, QColor("#123456"));
    harness.open(options);
    page = harness.show_category("Services");
    QLabel* privacy = nullptr;
    for (auto* label : page->findChildren<QLabel*>()) {
        if (label->text().contains("Privacy Notice")) {
            privacy = label;
        }
    }
    ASSERT_NE(privacy, nullptr);
    EXPECT_TRUE(privacy->text().contains("<a href='https://") && privacy->text().contains("style=';color:#123456;'"))
        << privacy->text().toStdString();
    // The label opens the link itself through Qt rather than through a window callback.
    EXPECT_TRUE(privacy->openExternalLinks());
}

TEST(AdvancedPage, TheRestartHintShowsWhileTheChoiceDiffersFromTheOneAtOpening) {
    test::SettingsWindowHarness harness;
    harness.open();
    QWidget* page = harness.show_category("Advanced");
    QRadioButton* native = nullptr;
    QRadioButton* automation = nullptr;
    // Any radio button other than the automation one is taken as the native choice, so the page is
    // expected to hold exactly two.
    for (auto* radio : page->findChildren<QRadioButton*>()) {
        (radio->text() == "Use AppleScript automation" ? automation : native) = radio;
    }
    const auto hint_shown = [&] {
        for (auto* label : page->findChildren<QLabel*>()) {
            if (label->text() == "Restart the app for these changes to take effect") {
                // Visibility is judged relative to the page, so the answer does not depend on
                // whether the window is on screen.
                return label->isVisibleTo(page);
            }
        }
        ADD_FAILURE() << "no hint";
        return false;
    };
    EXPECT_TRUE(native->isChecked());
    EXPECT_FALSE(hint_shown());

    automation->click();
    test::settle();
    EXPECT_EQ(harness.settings().advanced.media_detection, Settings::MediaDetection::AppleScriptAutomation);
    EXPECT_TRUE(hint_shown());
    // Each choice is saved at once. The hint compares with the choice the page opened with, not
    // the stored one.
    EXPECT_EQ(harness.settings_saves, 1);

    native->click();
    test::settle();
    EXPECT_EQ(harness.settings().advanced.media_detection, Settings::MediaDetection::SystemInterfaces);
    EXPECT_FALSE(hint_shown());

    automation->click();
    test::settle();
    harness.open(); // the stored choice is the new starting point
    page = harness.show_category("Advanced");
    EXPECT_FALSE(hint_shown());
}

} // namespace
