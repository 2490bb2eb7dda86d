/*
 * Checks the Discord page of the settings window: which player rows it lists and in what order,
 * how clicking a row's check box or labels toggles a player, and how the default-disable switch
 * and "Reset to default" change each player's State. A State is compared as three booleans. From
 * the checks, the first follows the check box, the second becomes true once the user clicks, and
 * the third is left alone by the switch.
 */
#include <QCheckBox>
#include <QMouseEvent>
#include <QPushButton>

#include <gtest/gtest.h>

#include "settings_window_harness.h"
#include "ui/settings/clickable_label.h"

namespace {

using test::Settings;
using State = Settings::State;
using Rows = std::vector<std::pair<std::string, bool>>;

class DiscordPage : public testing::Test {
protected:
    void open() {
        harness.open();
        page = harness.show_category("Discord");
    }

    // Reads a player's State. at() throws if the id is absent, which fails the test.
    State state(const std::string& id) { return harness.settings().players.well_known.at(id); }

    test::SettingsWindowHarness harness;
    QWidget* page = nullptr;
};

TEST_F(DiscordPage, ListsEnabledDetectedAndTabbedPlayersEnabledFirstByName) {
    // A row is shown for a catalogue player that is enabled, detected or has an override tab.
    // Enabled rows come first, then disabled ones, each sorted by name.
    harness.settings().players.well_known = {
        {"vlc", {true, true, false}},         {"spotify", {true, false, false}}, {"mpv", {false, false, false}},
        {"deezer", {false, true, false}},     {"cider", {false, false, false}}, {"rhythm", {true, false, false}},
        {"apple-music", {false, false, false}}, {"ghost", {true, true, false}},
    };
    // The override gives this player a tab, which keeps it listed while disabled.
    harness.settings().player_overrides.well_known["deezer"].show_paused_media = true;
    harness.detected = {"mpv"};
    open();
    // Not listed: cider and apple-music (disabled, no tab, not seen) and ghost (not in the catalogue).
    // Byte order puts "<b>..." before upper-case letters, and "VLC" before "mpv".
    EXPECT_EQ(test::player_rows(page), (Rows{{"<b>Rock</b> & Roll", true},
                                             {"Spotify", true},
                                             {"VLC", true},
                                             {"Deezer", false},
                                             {"mpv", false}}));
}

// Unchecking a detected player moves it to the disabled rows and sets its second flag. A player
// that is neither detected nor tabbed vanishes once disabled.
TEST_F(DiscordPage, ARowMovesWhenSwitchedAndAPlayerNoLongerListedDisappears) {
    harness.settings().players.well_known = {{"spotify", {true, false, false}}, {"mpv", {true, false, false}}};
    harness.detected = {"mpv"};
    open();
    test::player_row_check(page, "mpv")->click();
    test::settle();
    EXPECT_EQ(state("mpv"), (State{false, true, false}));
    EXPECT_EQ(test::player_rows(page), (Rows{{"Spotify", true}, {"mpv", false}}));

    test::player_row_check(page, "Spotify")->click();
    test::settle();
    EXPECT_EQ(state("spotify"), (State{false, true, false}));
    EXPECT_EQ(test::player_rows(page), (Rows{{"mpv", false}}));
}

TEST_F(DiscordPage, AClickOnTheIconOrNameTogglesTheRow) {
    harness.settings().players.well_known = {{"vlc", {false, false, false}}};
    harness.detected = {"vlc"};
    open();
    QCheckBox* check = test::player_row_check(page, "VLC");
    ClickableLabel* name = nullptr;
    for (auto* label : page->findChildren<ClickableLabel*>()) {
        if (label->text() == "VLC") {
            name = label;
        }
    }
    ASSERT_NE(name, nullptr);
    // Pressing the name label presses the check box down, and the release toggles it.
    test::mouse(name, true);
    EXPECT_TRUE(check->isDown());
    test::mouse(name, false);
    test::settle();
    EXPECT_EQ(state("vlc"), (State{true, true, false}));

    // Other buttons do nothing.
    ClickableLabel* icon = nullptr;
    for (auto* label : page->findChildren<ClickableLabel*>()) {
        // The icon is the visible label with no text.
        if (label->isVisibleTo(page) && label->text().isEmpty()) {
            icon = label;
        }
    }
    ASSERT_NE(icon, nullptr);
    // A right click leaves the state alone, while a left click on the icon toggles the row back
    // off.
    test::mouse(icon, true, Qt::RightButton);
    test::mouse(icon, false, Qt::RightButton);
    test::settle();
    EXPECT_EQ(state("vlc"), (State{true, true, false}));
    test::mouse(icon, true);
    test::mouse(icon, false);
    test::settle();
    EXPECT_EQ(state("vlc"), (State{false, true, false}));
}

TEST_F(DiscordPage, PlayerNamesAreShownAsTheyAreWithoutMarkup) {
    harness.settings().players.well_known = {{"rhythm", {true, false, false}}};
    open();
    for (auto* label : page->findChildren<ClickableLabel*>()) {
        if (!label->text().isEmpty()) {
            // Names are plain text, so markup in a catalogue name is shown literally and its &
            // needs no doubling.
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }
    EXPECT_EQ(test::player_rows(page), (Rows{{"<b>Rock</b> & Roll", true}}));
}

// The sharing policy never overwrites a decided state; neither does the switch that changes the
// default of all players.
TEST_F(DiscordPage, DisablingAllPlayersByDefaultKeepsWhatTheUserDecided) {
    harness.settings().players.well_known = {
        {"spotify", {true, false, false}}, // undecided, pure
        {"mpv", {false, false, false}},    // undecided, not pure
        {"vlc", {true, true, false}},      // enabled by the user
        {"cider", {false, false, true}},   // held disabled
        {"deezer", {false, true, false}},  // disabled by the user
    };
    open();
    QCheckBox* disable_all = test::check_box(page, "Disable all players by default");
    // Only undecided players that are enabled follow the switch, and turning it off enables them
    // again. Decided and held states stay as they were.
    disable_all->click();
    test::settle();
    EXPECT_TRUE(harness.settings().disable_all_players_by_default);
    EXPECT_EQ(state("spotify"), (State{false, false, false}));
    EXPECT_EQ(state("mpv"), (State{false, false, false}));
    EXPECT_EQ(state("vlc"), (State{true, true, false}));
    EXPECT_EQ(state("cider"), (State{false, false, true}));
    EXPECT_EQ(state("deezer"), (State{false, true, false}));

    disable_all->click();
    test::settle();
    EXPECT_EQ(state("spotify"), (State{true, false, false}));
    EXPECT_EQ(state("mpv"), (State{false, false, false}));
    EXPECT_EQ(state("vlc"), (State{true, true, false}));
    EXPECT_EQ(state("cider"), (State{false, false, true}));
    EXPECT_EQ(state("deezer"), (State{false, true, false}));
}

TEST_F(DiscordPage, ResetToDefaultForgetsEveryChoice) {
    harness.settings().players.well_known = {
        {"spotify", {false, true, false}}, {"mpv", {true, true, false}}, {"cider", {false, false, true}}};
    open();
    // The reset clears the second and third flags, and the first falls back to each player's own
    // default, which differs between players.
    test::push_button(page, "Reset to default")->click();
    test::settle();
    EXPECT_EQ(state("spotify"), (State{true, false, false}));
    EXPECT_EQ(state("mpv"), (State{false, false, false}));
    EXPECT_EQ(state("cider"), (State{true, false, false}));

    // With the default-disable switch on, a reset leaves every player disabled and undecided.
    test::check_box(page, "Disable all players by default")->click();
    test::settle();
    test::push_button(page, "Reset to default")->click();
    test::settle();
    for (const auto& [id, player] : harness.settings().players.well_known) {
        EXPECT_EQ(player, (State{false, false, false})) << id;
    }
}

TEST_F(DiscordPage, EnablePresenceIsLeftToTheApplication) {
    open();
    QCheckBox* enable = test::check_box(page, "Enable presence");
    ASSERT_TRUE(enable->isChecked());

    // Given a toggle callback, the window passes the new value to it instead of saving. The box
    // keeps showing the stored value.
    auto options = harness.options();
    options.toggle_presence_callback = [&](bool enabled) { harness.presence_toggles.push_back(enabled); };
    harness.open(options);
    page = harness.show_category("Discord");
    enable = test::check_box(page, "Enable presence");
    enable->click();
    test::settle();
    EXPECT_EQ(harness.presence_toggles, std::vector<bool>{false});
    EXPECT_EQ(harness.settings_saves, 0);
    EXPECT_TRUE(enable->isChecked()) << "the box shows what the application stored";
}

} // namespace
