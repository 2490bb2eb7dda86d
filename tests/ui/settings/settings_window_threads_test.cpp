// The pipeline's thread asks the sharing policy, which records players in the settings, while the
// window edits the same document on the main thread. Run under ThreadSanitizer, an access of the
// window outside the settings lock shows up as a race.

#include <atomic>
#include <thread>

#include <QCheckBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include "settings_window_harness.h"
#include "support/wait.h"

namespace {

TEST(SettingsWindowThreadsTest, TheWindowAndTheSharingPolicyShareTheSettingsUnderOneLock) {
    test::SettingsWindowHarness harness;
    harness.detected = {"mpv", "vlc", "spotify"};
    harness.open();
    QWidget* discord = harness.show_category("Discord");

    std::atomic<bool> stop = false;
    std::atomic<int> checks = 0;
    std::thread pipeline([&] {
        const media::MediaPlayerIdentifier players[] = {
            {MediaInterface::MacMediaRemote, "io.mpv"},
            {MediaInterface::MacMediaRemote, "org.videolan.vlc"},
            {MediaInterface::MacMediaRemote, "com.spotify.client"},
            {MediaInterface::MacMediaRemote, "org.example.unknown"},
        };
        while (!stop) {
            for (const auto& player : players) {
                harness.policy->can_share_player(player);
                ++checks;
            }
        }
    });

    ASSERT_TRUE(test::wait_until([&] { return checks > 0; }));
    for (int round = 0; round < 10; ++round) {
        harness.window()->sync(); // picks up what the policy recorded
        test::settle();
        test::check_box(discord, "Disable all players by default")->click();
        test::settle();
        if (auto rows = test::player_rows(discord); !rows.empty()) {
            test::player_row_check(discord, QString::fromStdString(rows.front().first))->click();
        }
        test::settle();
        test::push_button(discord, "Reset to default")->click();
        test::settle();
    }
    stop = true;
    pipeline.join();

    std::lock_guard lock(harness.settings_manager->mutex());
    EXPECT_EQ(harness.settings().players.well_known.size(), 3u);
    EXPECT_EQ(harness.settings().players.unknown.size(), 1u);
}

} // namespace
