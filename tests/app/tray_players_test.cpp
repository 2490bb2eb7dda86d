/*
 * Feeds lists of detected players straight into the application's tray handlers. It then reads
 * back the players section of the tray menu, the current media, settings.json and stats.json.
 * sources wraps each player in a media source with a null origin, and rows renders the section as
 * text with separators as "-". The tests check when the section is rebuilt, how catalogue entries
 * merge and sort, what happens when no catalogue player remains, how a click is stored, and that a
 * new player is logged once per process.
 */
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <QAction>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "ui/tray_menu.h"

namespace {

using test::app::ApplicationTest;
using test::app::read_data_file;
using testing::ElementsAre;

using Sources = std::vector<std::pair<pipeline::OriginPtr, pipeline::SourcePtr>>;

media::MediaPlayer player(const std::string& id, const std::string& name,
                          MediaInterface interface = MediaInterface::MacMediaRemote) {
    // Players default to the Mac media remote interface, which the log line in the last test names
    // mac_mediaremote.
    return media::MediaPlayer(interface, id, name);
}

Sources sources(const std::vector<media::MediaPlayer>& players) {
    Sources result;
    for (const auto& p : players) {
        result.emplace_back(nullptr, std::make_shared<const media::MediaSource>(p));
    }
    return result;
}

class TrayPlayersTest : public ApplicationTest {
protected:
    void SetUp() override {
        ApplicationTest::SetUp();
        make_tray_app();
    }

    // The rows of the players section, header included.
    std::vector<std::string> rows() const {
        std::vector<std::string> texts;
        for (const auto& action : app->tray_menu()->player_section()) {
            texts.push_back(action->isSeparator() ? "-" : action->text().toStdString());
        }
        return texts;
    }

    std::shared_ptr<QAction> row(std::size_t index) const {
        // The offset of 2 skips the separator and the header row, so row(0) is the first player.
        return app->tray_menu()->player_section().at(index + 2);
    }
};

TEST_F(TrayPlayersTest, TheSectionIsRebuiltOnlyWhenTheReportedPlayersChange) {
    const auto mpv = player("io.mpv", "mpv");
    const auto vlc = player("org.videolan.vlc", "VLC");
    // The report lists VLC before mpv, but the order of the report does not decide the row order.
    app->ui_on_sources_detected(sources({vlc, mpv}));
    // Sorted by catalogue name byte by byte (capitals first), each with the state the sharing policy
    // gave it.
    EXPECT_THAT(rows(), ElementsAre("-", "Toggle presence per application",
                                    "VLC media player  \u2022  disabled", "mpv  \u2022  disabled"));
    // Kept for a pointer comparison: the same shared QAction means the row was reused rather than
    // rebuilt.
    const auto first = row(0);

    // The same set in another order counts as unchanged.
    app->ui_on_sources_detected(sources({mpv, vlc}));
    EXPECT_EQ(row(0), first) << "the same players: nothing rebuilt";

    app->ui_on_sources_detected(sources({mpv}));
    EXPECT_THAT(rows(), ElementsAre("-", "Toggle presence per application", "mpv  \u2022  disabled"));
    EXPECT_NE(row(0), first);

    // Two identifiers of one catalogue entry give one row.
    app->ui_on_sources_detected(sources({player("com.spotify.client", "Spotify"),
                                         player("open.spotify.com", "", MediaInterface::WebDomain)}));
    EXPECT_THAT(rows(), ElementsAre("-", "Toggle presence per application", "Spotify  \u2022  enabled"));
    const auto settings = nlohmann::json::parse(read_data_file("settings.json"));
    EXPECT_EQ(settings["players"]["well_known"]["spotify"]["enabled"], true);
    EXPECT_EQ(settings["players"]["well_known"]["mpv"]["enabled"], false);
}

TEST_F(TrayPlayersTest, WithoutCataloguePlayersTheSectionGoesAndTheMediaWithIt) {
    app->ui_on_sources_detected(sources({player("com.spotify.client", "Spotify")}));
    // While media from a listed player plays, its row reads "now active" instead of its enabled
    // state; clearing the media restores that state.
    app->ui_on_media_active(
        std::make_shared<const Media>(media::MediaSource(player("com.spotify.client", "Spotify")),
                                      MediaMetadata("Song", "Band"), true, 60000));
    EXPECT_THAT(rows(), ElementsAre("-", "Toggle presence per application", "Spotify  \u2022  now active"));
    app->ui_on_media_cleared();
    EXPECT_THAT(rows(), ElementsAre("-", "Toggle presence per application", "Spotify  \u2022  enabled"));

    app->ui_on_media_active(
        std::make_shared<const Media>(media::MediaSource(player("com.spotify.client", "Spotify")),
                                      MediaMetadata("Song", "Band"), true, 60000));
    // A report with only a player outside the catalogue empties the section and drops the current
    // media as well.
    app->ui_on_sources_detected(sources({player("org.example.unknown", "Unknown")}));
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(app->current_media(), nullptr);
    app->ui_on_sources_detected(sources({player("org.example.unknown", "Unknown")}));
    const auto text = log();
    // find and rfind agree when the line appears at most once, so the repeated report adds no
    // second line.
    EXPECT_EQ(text.find("INFO No media players detected"), text.rfind("INFO No media players detected"))
        << "an empty section stays as it is";
}

TEST_F(TrayPlayersTest, AClickStoresTheUsersChoice) {
    app->ui_on_sources_detected(sources({player("com.spotify.client", "Spotify")}));
    const auto spotify = row(0);
    // The row is checkable and starts checked because its entry is enabled.
    ASSERT_TRUE(spotify->isChecked());
    spotify->trigger();
    EXPECT_FALSE(spotify->isChecked());
    EXPECT_EQ(spotify->text().toStdString(), "Spotify  \u2022  disabled");
    const auto state =
        nlohmann::json::parse(read_data_file("settings.json"))["players"]["well_known"]["spotify"];
    EXPECT_EQ(state["enabled"], false);
    // user_modified records that the state came from a click rather than from the sharing policy.
    EXPECT_EQ(state["user_modified"], true);
}

TEST_F(TrayPlayersTest, APlayerIsReportedInTheLogOncePerProcess) {
    const auto once = player("org.example.only-once", "Only & Once");
    app->ui_on_sources_detected(sources({once}));
    app->ui_on_sources_detected(sources({once}));
    // A reload builds a new application in the same process.
    app.reset();
    make_tray_app();
    app->ui_on_sources_detected(sources({once}));
    const std::string line =
        "INFO Media player detected: org.example.only-once (Only & Once) on mac_mediaremote";
    const auto text = log();
    ASSERT_NE(text.find(line), std::string::npos);
    // Although the player was reported three times across two applications, the line appears once
    // and stats.json keeps a single discovered entry.
    EXPECT_EQ(text.find(line), text.rfind(line));
    const auto discovered = nlohmann::json::parse(read_data_file("stats.json"))["discovered_players"];
    EXPECT_EQ(discovered.size(), 1u);
    EXPECT_EQ(discovered[0]["platform_id"], "org.example.only-once");
}

} // namespace
