/*
 * Tests AppleScriptMediaOrigin through the shared fixture: option validation, rejected calls that
 * only log, how choices made while the origin is inactive take effect, and how Apple Event
 * statuses map to AppleScriptPermission. Each test drives simulated players and the shared
 * Workspace, then watches the origin through the recorder's media and source callbacks and through
 * captured log lines. A typical test builds the origin with make_origin, connects it with enable,
 * switches a player on with source_state, and waits for its title to reach the recorder.
 */
#include "definitions/origins/applescript_origin_fixture.h"
#include "platform/apple_events.h"

namespace {

using namespace test::origins;
using definitions::origins::AppleScriptPermission;
namespace apple_events = platform::apple_events;

using AppleScriptMediaOriginTest = AppleScriptOriginTest;

// The options are positional: the poll only interval, the poll extra interval, a flag, and an
// optional fourth value, the permission timeout. Zero is accepted, and each negative value throws
// its own message.
TEST(AppleScriptMediaOriginOptionsTest, RejectsNegativeIntervals) {
    EXPECT_NO_THROW(AppleScriptMediaOrigin({2000, 5000, true}));
    EXPECT_NO_THROW(AppleScriptMediaOrigin({0, 0, false, 0}));
    EXPECT_THAT(
        [] {
            AppleScriptMediaOrigin({-1, 5000, true});
        },
        testing::ThrowsMessage<std::invalid_argument>(
            testing::StrEq("The poll only interval cannot be negative")));
    EXPECT_THAT(
        [] {
            AppleScriptMediaOrigin({2000, -1, true});
        },
        testing::ThrowsMessage<std::invalid_argument>(
            testing::StrEq("The poll extra interval cannot be negative")));
    EXPECT_THAT(
        [] {
            AppleScriptMediaOrigin({2000, 5000, true, -1});
        },
        testing::ThrowsMessage<std::invalid_argument>(
            testing::StrEq("The permission timeout cannot be negative")));
}

// The Music player is uninstalled before the origin is built, so its registration is refused and
// music_id stays unregistered. Spotify is already registered by make_origin, so registering it
// again is refused.
TEST_F(AppleScriptMediaOriginTest, RejectedRegistrationsChangeNothing) {
    simulation::uninstall(music_id);
    make_origin({10, 10, false});
    EXPECT_TRUE(log.contains("AppleScript: Application has no scripting interface: com.apple.Music"));
    const auto spotify_player = definitions::origins::applescript::spotify_player();
    origin->register_source(spotify_id, spotify_player.properties);
    EXPECT_TRUE(
        log.contains("AppleScript: Registering a source again is not supported yet: com.spotify.client"));
    origin->register_source("", spotify_player.properties);
    EXPECT_TRUE(log.contains("AppleScript: Attempted to register a source with an empty bundle identifier"));

    origin->source_state(music_id, true);
    EXPECT_TRUE(log.contains(
        "AppleScript: Attempted to set the state of a media source that is not registered: com.apple.Music"));
    origin->source_state("", true);
    EXPECT_TRUE(log.contains(
        "AppleScript: Attempted to set the state of a media source with an empty bundle identifier"));

    std::vector<AppleScriptPermission> answers;
    origin->read_automation_permission(music_id, [&](AppleScriptPermission p) { answers.push_back(p); });
    origin->read_automation_permission("", [&](AppleScriptPermission p) { answers.push_back(p); });
    // Both answers are checked without waiting, so for unknown or empty identifiers the callback
    // runs with Undetermined before read_automation_permission returns.
    EXPECT_THAT(answers, testing::ElementsAre(AppleScriptPermission::Undetermined,
                                              AppleScriptPermission::Undetermined));
    EXPECT_TRUE(
        log.contains("AppleScript: Attempted to read automation permission of a media source that is not "
                     "registered: com.apple.Music"));
    EXPECT_TRUE(log.contains("AppleScript: Attempted to read automation permission of a media source with an "
                             "empty bundle identifier"));
}

// The source choice and both callbacks are set while the origin is inactive. Nothing is logged as
// enabled and pPlS is never read until active(true) starts polling.
TEST_F(AppleScriptMediaOriginTest, ChoicesMadeBeforeEnablingApplyWhenEnabled) {
    players::set_spotify_track(*spotify, {.title = "Song"});
    spotify->launch(101);
    make_origin({10, 10, false});
    origin->source_state(spotify_id, true);
    origin->on_media(recorder->media_callback());
    origin->on_source(recorder->source_callback());
    EXPECT_FALSE(log.contains("AppleScript: Enabled"));
    EXPECT_EQ(spotify->get_count("pPlS"), 0);

    origin->active(true);
    EXPECT_TRUE(log.contains("AppleScript: Enabled"));
    EXPECT_TRUE(log.contains("AppleScript: Receiving notifications for launching applications"));
    EXPECT_TRUE(wait_for_title("Song"));
}

TEST_F(AppleScriptMediaOriginTest, DeactivationRemembersChoicesAndKeepsTheLastMedia) {
    players::set_spotify_track(*spotify, {.title = "Song"});
    players::set_apple_music_track(*music, {.title = "Tune"});
    spotify->launch(101);
    music->launch(102);
    make_origin({10, 10, false});
    enable();
    origin->source_state(spotify_id, true);
    origin->source_state(music_id, true);
    ASSERT_TRUE(test::wait_until([&] { return recorder->latest_titles().size() == 2; }));

    origin->active(false);
    EXPECT_TRUE(log.contains("AppleScript: Disabled"));
    origin->join(); // the stopped threads' final reports are dropped while inactive
    // Deactivation keeps both players listed as sources.
    EXPECT_THAT(recorder->latest_sources(), testing::UnorderedElementsAre(spotify_id, music_id));

    // Apple Music stays off from now on; its last media is still stored.
    origin->source_state(music_id, false);
    players::set_spotify_track(*spotify, {.title = "Next"});
    origin->active(true);
    ASSERT_TRUE(wait_for_title("Next"));
    // Only Spotify is polled after reactivation, yet Music's last title "Tune" is still reported
    // beside the new one.
    EXPECT_THAT(recorder->latest_titles(), testing::UnorderedElementsAre("Next", "Tune"));
}

TEST_F(AppleScriptMediaOriginTest, ClearingTheMediaCallbackDisablesTheOrigin) {
    players::set_spotify_track(*spotify, {.title = "Song"});
    spotify->launch(101);
    make_origin({10, 10, false});
    enable();
    origin->source_state(spotify_id, true);
    ASSERT_TRUE(wait_for_title("Song"));

    // An empty media callback disables the origin. The log line comes from a poll thread, so it is
    // awaited with wait_for rather than checked at once.
    origin->on_media({});
    EXPECT_TRUE(log.contains("AppleScript: Disabled"));
    EXPECT_TRUE(log.wait_for("AppleScript: Cannot notify media without a media handler"));
}

TEST_F(AppleScriptMediaOriginTest, WorkspaceNotificationsConcernOnlyRegisteredPlayers) {
    make_origin({10, 10, false});
    enable();
    origin->source_state(spotify_id, true);
    // A launch of an unregistered application leaves no trace in the log.
    platform::Workspace::shared().launch_application({300, "org.example.other", "Other"});
    EXPECT_FALSE(log.contains("org.example.other"));

    // A launch notification that the application's own state contradicts starts nothing.
    origin->application_launched(spotify_id);
    // Spotify was never launched in this test, so the running state contradicts the notification
    // and no permission check follows.
    EXPECT_TRUE(
        log.contains("AppleScript: Inconsistent running state for com.spotify.client: Expected 1, is 0"));
    EXPECT_EQ(spotify->permission_check_count(), 0);
}

TEST_F(AppleScriptMediaOriginTest, SourcesListOnlyRunningPlayers) {
    spotify->launch(101);
    make_origin({10, 10, false});
    enable();
    ASSERT_GE(recorder->source_reports.value(), 1);
    // No wait is needed, because enable produced a source report before returning, listing only
    // the launched player.
    EXPECT_THAT(recorder->latest_sources(), testing::ElementsAre(spotify_id));

    music->launch(102);
    // Checked without waiting, so the launch notification updates the source list synchronously.
    EXPECT_THAT(recorder->latest_sources(), testing::UnorderedElementsAre(spotify_id, music_id));
}

TEST_F(AppleScriptMediaOriginTest, SwitchingBySourceNeedsABundleIdentifier) {
    make_origin({10, 10, false});
    // A source whose only player is a web domain has no bundle identifier, so it is refused with a
    // log line.
    const auto web = std::make_shared<const media::MediaSource>(
        media::MediaPlayer(MediaInterface::WebDomain, "example.com"));
    origin->source_state(web, true);
    EXPECT_TRUE(log.contains(
        "AppleScript: Attempted to activate a source that is not a bundle identifier: example.com"));

    auto both = std::make_shared<media::MediaSource>(
        std::vector<media::MediaPlayer>{media::MediaPlayer(MediaInterface::WebDomain, "open.spotify.com"),
                                        media::MediaPlayer(MediaInterface::MacMediaRemote, spotify_id)});
    // With two players and selected set to the second, bundle-identifier player, the source is
    // accepted with a log line and Spotify is polled.
    both->selected = 1;
    spotify->launch(101);
    players::set_spotify_track(*spotify, {.title = "Song"});
    enable();
    origin->source_state(std::shared_ptr<const media::MediaSource>(both), true);
    EXPECT_TRUE(log.contains("AppleScript: Activating a source with multiple players: com.spotify.client"));
    EXPECT_TRUE(wait_for_title("Song"));
}

TEST_F(AppleScriptMediaOriginTest, PermissionQueriesAnswerInTheOriginsTerms) {
    spotify->launch(101);
    make_origin({10, 10, false});
    // parameter_error stands for a status outside the other three and yields Undetermined.
    const std::vector<std::pair<std::int32_t, AppleScriptPermission>> cases{
        {apple_events::no_error, AppleScriptPermission::Granted},
        {apple_events::event_not_permitted, AppleScriptPermission::Denied},
        {apple_events::event_would_require_user_consent, AppleScriptPermission::Undecided},
        {apple_events::parameter_error, AppleScriptPermission::Undetermined},
    };
    for (const auto& [status, expected] : cases) {
        spotify->set_automation_permission(status);
        // The result and the signal are shared pointers captured by value. This lets the callback,
        // which answers asynchronously here, outlive the loop iteration.
        auto answer = std::make_shared<std::optional<AppleScriptPermission>>();
        auto answered = std::make_shared<test::Signal>();
        origin->read_automation_permission(spotify_id, [answer, answered](AppleScriptPermission permission) {
            *answer = permission;
            answered->notify();
        });
        ASSERT_TRUE(answered->wait());
        EXPECT_EQ(*answer, expected) << status;
    }
}

} // namespace
