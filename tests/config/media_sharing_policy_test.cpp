/*
 * Tests ConfigSettingsSharingPolicy, which decides from the player registry and the stored
 * settings whether a media player may be shared. Each player's stored State holds three flags,
 * which the table reads as enabled, decided by the user and force-disabled. Asking about a player
 * also stores a state for it when none exists, under well_known if the registry knows the player
 * and under unknown otherwise. The fixture registry knows spotify, which the tests treat as pure,
 * and vlc, which is not pure; stranger is unknown. Further tests cover moving states when the
 * registry learns a player, a manager without a value, and checks from another thread.
 */
#include <atomic>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/media_sharing_policy.h"
#include "config/normalize_settings.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "test_players.h"
#include "util/exception.h"

namespace {

using Settings = SettingsConfigVersion<1>;
using State = Settings::State;
using test::mac_player;

class SharingPolicy : public testing::Test {
protected:
    // The manager gets a value and a serializer but no path; only the threading test sets a path,
    // because it saves.
    SharingPolicy() {
        settings->set_value(Settings{});
        settings->set_serializer(std::make_shared<JsonVersionedConfigSerializer<Settings>>(2));
    }

    Settings& value() { return settings->value(); }

    std::shared_ptr<PlayerManager> registry = test::make_registry({
        test::make_player("spotify", {"com.spotify.client"}, true, true),
        test::make_player("vlc", {"org.videolan.vlc"}, false),
    });
    std::shared_ptr<SettingsManager<Settings>> settings = std::make_shared<SettingsManager<Settings>>();
    // Declared after registry and settings, which it takes: members initialise in declaration
    // order, so moving it above them would pass empty pointers.
    ConfigSettingsSharingPolicy policy{registry, settings};

    const media::MediaPlayerIdentifier spotify = mac_player("com.spotify.client");
    const media::MediaPlayerIdentifier vlc = mac_player("org.videolan.vlc");
    const media::MediaPlayerIdentifier stranger = mac_player("org.example.stranger");
};

TEST_F(SharingPolicy, DecisionTable) {
    // One row per case: which player is asked, the state stored beforehand if any, the default
    // setting, the expected answer and the state stored after the check.
    struct Case {
        const char* name;
        bool well_known_player; // spotify (pure) or the stranger
        std::optional<State> stored;
        bool disable_all_by_default;
        bool expected;
        State stored_after;
    };
    // Without a user decision a pure player follows disable_all_players_by_default and its stored
    // enabled flag is rewritten to match, while an unknown player stays off; a user decision wins
    // over the setting, and force-disabled gives false in both of its rows.
    const Case cases[] = {
        {"pure, no state", true, std::nullopt, false, true, {true, false, false}},
        {"pure, no state, all disabled", true, std::nullopt, true, false, {false, false, false}},
        {"pure, undecided disabled", true, State{false, false, false}, false, true, {true, false, false}},
        {"pure, undecided enabled, all disabled",
         true,
         State{true, false, false},
         true,
         false,
         {false, false, false}},
        {"pure, user disabled", true, State{false, true, false}, false, false, {false, true, false}},
        {"pure, force-disabled", true, State{false, false, true}, false, false, {false, false, true}},
        {"pure, user enabled, all disabled", true, State{true, true, false}, true, true, {true, true, false}},
        {"unknown, no state", false, std::nullopt, false, false, {false, false, false}},
        {"unknown, undecided enabled", false, State{true, false, false}, false, false, {false, false, false}},
        {"unknown, user enabled", false, State{true, true, false}, false, true, {true, true, false}},
        {"unknown, user enabled, all disabled",
         false,
         State{true, true, false},
         true,
         true,
         {true, true, false}},
        {"unknown, force-disabled", false, State{false, false, true}, false, false, {false, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Settings are reset for each row, so one row's stored state cannot carry into the next.
        value() = Settings{};
        value().disable_all_players_by_default = c.disable_all_by_default;
        const auto& player = c.well_known_player ? spotify : stranger;
        if (c.stored) {
            value().set_player_state(*registry, player, *c.stored);
        }
        EXPECT_EQ(policy.can_share_player(player), c.expected);
        EXPECT_EQ(value().get_player_state(*registry, player), c.stored_after);
        // Exactly one entry exists after each row: the check stores a state only for the player
        // asked about, and never a second one.
        EXPECT_EQ(value().players.well_known.size() + value().players.unknown.size(), 1u);
    }
}

TEST_F(SharingPolicy, PlayersThatAreNotPureAreNotSharedByDefault) {
    EXPECT_FALSE(policy.can_share_player(vlc));
    // Checking vlc stored an all-false default state under its registry name.
    EXPECT_EQ(value().players.well_known.at("vlc"), State{});
    EXPECT_FALSE(policy.default_player_state(registry->get_player("vlc")));
    EXPECT_TRUE(policy.default_player_state(registry->get_player("spotify")));
    // Without a player, and in the base class's form with no argument, the default is false.
    EXPECT_FALSE(policy.default_player_state(nullptr));
    EXPECT_FALSE(MediaSharingPolicy::default_player_state());
}

TEST_F(SharingPolicy, DefaultsFollowTheSettingUntilTheUserDecides) {
    value().disable_all_players_by_default = true;
    EXPECT_FALSE(policy.can_share_player(spotify));
    value().disable_all_players_by_default = false;
    EXPECT_TRUE(policy.can_share_player(spotify));
    value().set_player_state(*registry, spotify, {false, true, false});
    EXPECT_FALSE(policy.can_share_player(spotify));
}

TEST_F(SharingPolicy, StatesMoveWhenTheCatalogueLearnsAPlayer) {
    const auto newcomer = mac_player("org.example.newcomer");
    const auto other = mac_player("org.example.other");
    value().set_player_state(*registry, newcomer, {false, true, false});
    value().set_player_state(*registry, other, {true, false, false});
    // gone names no player in the registry, so update_settings drops its state.
    value().players.well_known["gone"] = {true, true, false};

    registry->add_player(test::make_player("newcomer", {"org.example.newcomer"}));
    registry->add_player(test::make_player("other", {"org.example.other"}));
    // Both players were stored as unknown before the registry learned them; update_settings moves
    // their states to well_known under the new names.
    policy.update_settings();

    EXPECT_TRUE(value().players.unknown.empty());
    EXPECT_EQ(value().players.well_known.at("newcomer"), (State{false, true, false}));
    EXPECT_EQ(value().players.well_known.at("other"), (State{true, false, false}));
    EXPECT_EQ(value().players.well_known.count("gone"), 0u);
    // The moved user-disabled state still decides the answer.
    EXPECT_FALSE(policy.can_share_player(newcomer));
}

TEST_F(SharingPolicy, ExistingWellKnownStateWinsOverAMovedOne) {
    value().set_player_state(*registry, stranger, {true, true, false});
    // stranger now has a well-known entry beside its unknown one, with a different state.
    value().players.well_known["stranger"] = {false, true, false};
    registry->add_player(test::make_player("stranger", {"org.example.stranger"}));
    // Adding spotify also tidies the states: the unknown stranger entry is dropped and the
    // existing well-known state is kept.
    policy.add_player_to_settings(spotify);
    EXPECT_TRUE(value().players.unknown.empty());
    EXPECT_EQ(value().players.well_known.at("stranger"), (State{false, true, false}));
    // spotify is stored with the pure default, enabled but not decided by the user.
    EXPECT_EQ(value().players.well_known.at("spotify"), (State{true, false, false}));
}

TEST_F(SharingPolicy, WithoutSettingsTheCheckFails) {
    auto empty = std::make_shared<SettingsManager<Settings>>();
    // A manager without a value makes the check throw the same error as value().
    ConfigSettingsSharingPolicy without{registry, empty};
    EXPECT_THAT([&] { without.can_share_player(spotify); },
                testing::ThrowsMessage<util::exception>("missing configuration value"));
}

// The pipeline's loop thread asks the policy while the main thread edits, normalises and saves the
// same settings under the manager's lock. Any unserialised access corrupts the hash maps (and is
// reported by ThreadSanitizer).
TEST_F(SharingPolicy, CallsFromAnotherThreadAreSerialisedWithTheMainThread) {
    test::TempDir dir;
    settings->set_path(dir / "settings.json");
    std::atomic<bool> stop{false};
    test::Counter checks;
    // Asks about fifty rotating unknown players and spotify in a loop until stopped, counting each
    // pass.
    std::thread loop([&] {
        int i = 0;
        while (!stop.load()) {
            policy.can_share_player(mac_player("org.example.p" + std::to_string(i++ % 50)));
            policy.can_share_player(spotify);
            checks.increment();
        }
    });
    // Waits for one full pass, so the loop is known to run before the edits start.
    ASSERT_TRUE(checks.wait_for(1));
    for (int round = 0; round < 200; ++round) {
        // Each round holds the manager's own mutex, the lock the policy's calls are expected to
        // share.
        std::lock_guard lock(settings->mutex());
        auto& settings_value = settings->value();
        settings_value.disable_all_players_by_default = round % 2 == 0;
        // Rounds cycle through the same fifty players the loop asks about and give them
        // user-decided states.
        settings_value.set_player_state(*registry, mac_player("org.example.p" + std::to_string(round % 50)),
                                        {round % 3 == 0, true, false});
        normalize_settings(settings_value, registry);
        if (round % 20 == 0) {
            // Every twentieth round saves to disk while still holding the lock.
            settings->save();
        }
    }
    stop = true;
    loop.join();

    std::lock_guard lock(settings->mutex());
    // All fifty players remain as unknown entries after normalisation, since the registry never
    // learns them.
    EXPECT_EQ(value().players.unknown.size(), 50u);
    // The file saved during the race loads back without error.
    EXPECT_TRUE(settings->load());
}

} // namespace
