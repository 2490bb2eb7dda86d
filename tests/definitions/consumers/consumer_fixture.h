#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "definitions/consumers/discord_presence.h"
#include "definitions/helpers/proxy_control.h"
#include "media/media.h"
#include "media/player_manager.h"
#include "support/discord/fake_discord_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace test::consumer {

using definitions::consumers::DiscordPresence;
using definitions::consumers::DiscordPresenceOptions;
using Settings = SettingsConfigVersion<1>;

inline constexpr const char* default_id = "3000000000000000001";
inline constexpr const char* podcast_id = "3000000000000000002";
inline constexpr const char* vlc_id = "3000000000000000019";
inline constexpr const char* spotify_id = "3000000000000000003";
inline constexpr const char* youtube_music_id = "3000000000000000010";

// A catalogue of the players the tests need: the music services with amenders of their own, a
// plain desktop player with its own Discord application, one without, a podcast player and a
// browser that stands for another player.
std::shared_ptr<PlayerManager> make_players();

// A media item of the player with this bundle identifier.
std::shared_ptr<Media> make_media(const std::string& title, const std::string& bundle = "org.example.unknown",
                                  bool playing = true);

// The consumer's options for tests: the two application ids above, a short clear delay.
DiscordPresenceOptions test_options(std::chrono::milliseconds clear_delay = std::chrono::milliseconds(50));

// Pacing that never holds an update back, and a presence loop that reacts within milliseconds.
DiscordPresence::Timing fast_timing();

// Points the Discord IPC client at a folder of the test's own, with short waits. Set while no
// client runs (before a consumer connects).
void use_ipc_folder(const std::filesystem::path& folder);

// Records what the consumer asks of the content proxy.
class FakeProxyHandler final : public definitions::helpers::ProxyControl {
public:
    void stop() override { stops.increment(); }
    void idle() override { idles.increment(); }

    test::Counter stops;
    test::Counter idles;
};

// The activities the fake Discord received (the "activity" object of each SET_ACTIVITY; null for a
// clear), in arrival order, with the connection each arrived on.
struct SentActivity {
    nlohmann::json activity;
    int connection = 0;
    std::chrono::steady_clock::time_point time;
};
std::vector<SentActivity> sent_activities(const FakeDiscordServer& server);
// Waits for an activity whose details are `details`, from the `from`th on.
std::optional<SentActivity> wait_for_details(const FakeDiscordServer& server, const std::string& details,
                                             std::size_t from = 0);
// The application ids of the handshakes, in order.
std::vector<std::string> handshake_ids(const FakeDiscordServer& server);

} // namespace test::consumer
