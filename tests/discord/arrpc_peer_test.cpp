/*
 * Drives the Discord RPC client API end to end against an arrpc server started in a temporary
 * runtime folder. It initialises, waits for ready, sends a full presence, updates it and clears
 * it. It then stops and restarts the server and checks that the client reconnects and publishes
 * again. The callbacks append to a mutex-guarded event log, and the waiting helper calls
 * Discord_RunCallbacks on every poll before reading that log. IPC options are set before
 * Discord_Initialize, so the client searches only the temporary folder and retries quickly.
 */
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "discord/discord_rpc.h"
#include "discord/ipc_options.h"
#include "support/discord/arrpc_peer.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;

// Guards events, which the callbacks write and wait_for_event reads.
std::mutex events_mutex;
std::vector<std::string> events;

void on_ready(const DiscordUser* user) {
    std::lock_guard lock(events_mutex);
    events.push_back(std::string("ready ") + user->username);
}
void on_disconnected(int code, const char*) {
    std::lock_guard lock(events_mutex);
    events.push_back("disconnected " + std::to_string(code));
}

// True only once the newest event equals expected, so after the disconnect "ready arrpc" must be
// logged again; the earlier entry does not count.
bool wait_for_event(const std::string& expected) {
    return test::wait_until([&] {
        Discord_RunCallbacks();
        std::lock_guard lock(events_mutex);
        return !events.empty() && events.back() == expected;
    });
}

// The IPC client against arrpc, a Discord IPC server written by others: what arrives is what a
// real peer makes of our frames, handshake and reconnects.
TEST(ArrpcPeerTest, ReceivesActivityUpdateAndClearAndSurvivesARestart) {
    if (const auto reason = test::ArrpcPeer::unavailable_reason()) {
        GTEST_SKIP() << *reason;
    }
    test::TempDir dir;
    discord::IpcOptions options;
    // Only XDG_RUNTIME_DIR resolves, to the temporary folder; every other variable reads as unset.
    options.environment = [path =
                               dir.path().string()](const std::string& name) -> std::optional<std::string> {
        return name == "XDG_RUNTIME_DIR" ? std::optional(path) : std::nullopt;
    };
    // A folder that does not exist, so no socket outside the temporary folder can be reached.
    options.fallback_directory = "/nonexistent";
    // Short poll and reconnect delays keep the restart part of the test quick.
    options.poll_interval = 20ms;
    options.min_reconnect_delay = 10ms;
    options.max_reconnect_delay = 100ms;
    discord::set_ipc_options(options);

    test::ArrpcPeer peer(dir.path());
    ASSERT_TRUE(peer.start()) << peer.error();

    const DiscordEventCallbacks callbacks{on_ready, on_disconnected, nullptr, nullptr, nullptr, nullptr};
    Discord_Initialize("1234567890123456789", &callbacks, 0, nullptr);
    ASSERT_TRUE(wait_for_event("ready arrpc"));

    DiscordRichPresence presence;
    presence.type = 2;
    presence.status_display_type = 1;
    // Non-ASCII text and double quotes check that the frames carry the text unchanged through
    // escaping.
    presence.details = "Señor Title \"quoted\"";
    presence.state = "Artist";
    presence.start_timestamp = 1700000000;
    presence.end_timestamp = 1700000240;
    presence.large_image = "https://example.com/cover.jpg";
    presence.large_text = "Album";
    presence.buttons[0] = {"Listen", "https://example.com/listen"};
    presence.buttons[1] = {"Profile", "https://example.com/profile"};
    Discord_UpdatePresence(&presence);

    const auto shown =
        peer.wait_for_activity([](const auto& a) { return a.is_object() && a.contains("details"); });
    ASSERT_TRUE(shown);
    const auto& activity = (*shown)["activity"];
    EXPECT_EQ((*shown)["pid"], static_cast<int>(::getpid()));
    EXPECT_EQ(activity["application_id"], "1234567890123456789");
    EXPECT_EQ(activity["type"], 2);
    EXPECT_EQ(activity["status_display_type"], 1);
    EXPECT_EQ(activity["details"], "Señor Title \"quoted\"");
    EXPECT_EQ(activity["state"], "Artist");
    // The client sends seconds and the peer reports milliseconds: 1700000000 arrives as
    // 1700000000000.
    EXPECT_EQ(activity["timestamps"]["start"], 1700000000000LL) << "arrpc hands on milliseconds";
    EXPECT_EQ(activity["timestamps"]["end"], 1700000240000LL);
    EXPECT_EQ(activity["assets"]["large_image"], "https://example.com/cover.jpg");
    EXPECT_EQ(activity["assets"]["large_text"], "Album");
    // Labels and URLs arrive apart: the labels under buttons, the URLs under metadata, in the same
    // order.
    EXPECT_EQ(activity["buttons"], nlohmann::json({"Listen", "Profile"}));
    EXPECT_EQ(activity["metadata"]["button_urls"],
              nlohmann::json({"https://example.com/listen", "https://example.com/profile"}));

    // Later waits consider only events recorded after this index, so the first activity cannot
    // satisfy them.
    std::size_t seen = peer.events().size();
    presence.details = "Next Title";
    // The emptied second button is dropped, leaving only "Listen".
    presence.buttons[1] = {};
    Discord_UpdatePresence(&presence);
    const auto updated = peer.wait_for_activity([](const auto& a) { return a.is_object(); }, seen);
    ASSERT_TRUE(updated);
    EXPECT_EQ((*updated)["activity"]["details"], "Next Title");
    EXPECT_EQ((*updated)["activity"]["buttons"], nlohmann::json({"Listen"}));

    seen = peer.events().size();
    Discord_ClearPresence();
    // Clearing arrives as a null activity that still carries this process's pid.
    const auto cleared = peer.wait_for_activity([](const auto& a) { return a.is_null(); }, seen);
    ASSERT_TRUE(cleared);
    EXPECT_EQ((*cleared)["pid"], static_cast<int>(::getpid()));

    // arrpc goes away and comes back: the client notices, reconnects by itself and shows the
    // next activity there.
    peer.stop();
    // No new Discord_Initialize call follows; the client has to reach ready again by itself once
    // the peer is back.
    ASSERT_TRUE(wait_for_event("disconnected 1"));
    ASSERT_TRUE(peer.start()) << peer.error();
    ASSERT_TRUE(wait_for_event("ready arrpc"));
    presence.details = "After Restart";
    Discord_UpdatePresence(&presence);
    EXPECT_TRUE(peer.wait_for_activity(
        [](const auto& a) { return a.is_object() && a.value("details", "") == "After Restart"; }));

    Discord_Shutdown();
}

} // namespace
