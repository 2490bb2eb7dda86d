/*
 * Shared fixture for the origin tests. It installs simulated Spotify and Apple Music players
 * without launching them, builds an AppleScriptMediaOrigin with both definitions registered, and
 * routes its reports to an OriginRecorder. A test calls make_origin before anything that uses
 * origin, then enable or the same calls by hand. TearDown stops and joins the origin before
 * resetting the simulation and the Workspace, so no poll thread outlives the players it reads.
 */
#pragma once

#include <memory>

#include <gmock/gmock.h>

#include "definitions/origins/applescript/metadata_properties.h"
#include "definitions/origins/applescript_media_origin.h"
#include "definitions/origins/origin_recorder.h"
#include "platform/notification_center.h"
#include "platform/workspace.h"
#include "support/log_capture.h"
#include "support/simulated_players.h"

namespace test::origins {

using definitions::origins::AppleScriptMediaOrigin;
using definitions::origins::AppleScriptMediaOriginOptions;
namespace players = test::players;
namespace simulation = platform::scripting::simulation;

// Simulated Spotify and Apple Music (installed, not running) and an origin with short intervals.
class AppleScriptOriginTest : public testing::Test {
protected:
    void SetUp() override {
        spotify = players::install_spotify();
        music = players::install_apple_music();
    }

    void TearDown() override {
        if (origin) {
            // Callbacks are cleared before destroy and join, so final reports from stopping
            // threads don't reach the recorder. Every step runs inside within_watchdog.
            within_watchdog("destroying the origin", [&] {
                origin->on_media({});
                origin->on_source({});
                origin->destroy();
                origin->join();
                origin.reset();
            });
        }
        simulation::reset();
        platform::Workspace::shared().reset();
    }

    // Either way both players are registered. With notifications, each passes its
    // notification_name, so a distributed notification can wake its poll thread. Without them,
    // only the intervals drive polling.
    void make_origin(AppleScriptMediaOriginOptions options, bool with_notifications = false) {
        origin = std::make_shared<AppleScriptMediaOrigin>(options);
        for (const auto& player : {definitions::origins::applescript::spotify_player(),
                                   definitions::origins::applescript::apple_music_player()}) {
            origin->register_source(player.bundle_id, player.properties,
                                    with_notifications ? std::optional(player.notification_name)
                                                       : std::nullopt);
        }
    }

    void enable() {
        origin->on_media(recorder->media_callback());
        origin->on_source(recorder->source_callback());
        origin->active(true);
    }

    // Searches every player's latest title, since several players may be reporting at once.
    bool wait_for_title(const std::string& title) {
        return test::wait_until([&] {
            const auto titles = recorder->latest_titles();
            return std::find(titles.begin(), titles.end(), title) != titles.end();
        });
    }

    // Tests compare this count before and after switching a player on to learn that its thread has
    // subscribed. dynamic_cast on a reference throws std::bad_cast if the distributed center isn't
    // a LocalNotificationCenter.
    static std::size_t distributed_observer_count() {
        return dynamic_cast<platform::LocalNotificationCenter&>(
                   platform::NotificationCenter::distributed_center())
            .observer_count();
    }

    test::LogCapture log;
    std::shared_ptr<OriginRecorder> recorder = std::make_shared<OriginRecorder>();
    std::shared_ptr<simulation::SimulatedApplication> spotify;
    std::shared_ptr<simulation::SimulatedApplication> music;
    std::shared_ptr<AppleScriptMediaOrigin> origin;
};

inline constexpr const char* spotify_id = "com.spotify.client";
inline constexpr const char* music_id = "com.apple.Music";

// Waits that only a notification or an explicit rule can cut short within a test's lifetime.
inline constexpr std::int64_t hour_ms = 3'600'000;

} // namespace test::origins
