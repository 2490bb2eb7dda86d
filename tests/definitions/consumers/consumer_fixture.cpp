/*
 * Builds the shared setup for the presence consumer tests: a player catalogue, media items,
 * options carrying the test application ids, fast pacing, an IPC client pointed at a test folder,
 * and readers that turn the fake Discord server's frames into activities and handshake ids.
 * Catalogue entries are matched by MacMediaRemote bundle identifier, the same interface make_media
 * uses, so a test picks a player by passing its bundle. use_ipc_folder sets global client options.
 */
#include "consumer_fixture.h"

#include "discord/ipc_options.h"

namespace test::consumer {
namespace {

PlayerInfo player(const std::string& id, const std::string& name, const std::string& bundle, bool service,
                  const std::string& application_id) {
    PlayerInfo info;
    info.id = id;
    info.name = name;
    info.service = service;
    info.discord_application_id = application_id;
    info.identifiers.emplace_back(MediaInterface::MacMediaRemote, bundle);
    info.discord_small_image_url = "https://img.example/" + id + ".png";
    return info;
}

} // namespace

std::shared_ptr<PlayerManager> make_players() {
    auto players = std::make_shared<PlayerManager>();
    players->add_player(player("spotify", "Spotify", "com.spotify.client", true, spotify_id));
    players->add_player(player("apple-music", "Apple Music", "com.apple.Music", true, "3000000000000000008"));
    players->add_player(player("tidal", "TIDAL", "com.tidal.desktop", true, "3000000000000000011"));
    players->add_player(player("deezer", "Deezer", "com.deezer.deezer-desktop", true, "3000000000000000007"));
    players->add_player(player("vlc", "VLC", "org.videolan.vlc", false, vlc_id));
    // The empty application id makes this the catalogue entry without an application of its own.
    players->add_player(player("mpv", "mpv", "io.mpv", false, ""));
    players->add_player(player("pocket-casts", "Pocket Casts", "au.com.shiftyjelly.PocketCasts", true,
                               "3000000000000000021"));
    auto browser = player("browser", "Browser", "org.example.browser", false, "3000000000000000099");
    // Marks the browser as standing for youtube-music; the rules test maps browser to
    // youtube-music and expects that entry's application id.
    browser.represents = {"youtube-music"};
    players->add_player(browser);
    players->add_player(
        player("youtube-music", "YouTube Music", "music.youtube.com", true, youtube_music_id));
    return players;
}

std::shared_ptr<Media> make_media(const std::string& title, const std::string& bundle, bool playing) {
    const media::MediaSource source(media::MediaPlayer(MediaInterface::MacMediaRemote, bundle));
    auto media = std::make_shared<Media>(source, MediaMetadata(title, "Artist", "Album"), playing, 200000);
    return media;
}

// The podcast id differs from the default id, so tests can tell which of the two the consumer
// chose.
DiscordPresenceOptions test_options(std::chrono::milliseconds clear_delay) {
    DiscordPresenceOptions options;
    options.default_application_id = default_id;
    options.podcast_application_id = podcast_id;
    options.clear_delay = clear_delay;
    return options;
}

// Limits of 1000 per millisecond leave the pacing no room to delay an update during tests.
DiscordPresence::Timing fast_timing() {
    DiscordPresence::Timing timing;
    timing.tick_limit = 1000;
    timing.tick_time_frame = std::chrono::milliseconds(1);
    timing.delivery_limit = 1000;
    timing.delivery_time_frame = std::chrono::milliseconds(1);
    timing.loop_interval = std::chrono::milliseconds(5);
    return timing;
}

void use_ipc_folder(const std::filesystem::path& folder) {
    discord::IpcOptions options;
    // Only XDG_RUNTIME_DIR resolves, and it resolves to the test folder; every other variable
    // reads as unset.
    options.environment = [path = folder.string()](const std::string& name) -> std::optional<std::string> {
        return name == "XDG_RUNTIME_DIR" ? std::optional(path) : std::nullopt;
    };
    options.fallback_directory = "/nonexistent";
    options.poll_interval = std::chrono::milliseconds(10);
    options.min_reconnect_delay = std::chrono::milliseconds(5);
    // Reconnect attempts are spaced between 5 and 40 ms apart.
    options.max_reconnect_delay = std::chrono::milliseconds(40);
    discord::set_ipc_options(options);
}

std::vector<SentActivity> sent_activities(const FakeDiscordServer& server) {
    std::vector<SentActivity> result;
    // A frame without args is skipped; a frame whose args lack an activity is recorded with a null
    // activity, which is how a clear appears.
    for (const auto& frame : server.commands("SET_ACTIVITY")) {
        const auto json = frame.json();
        const auto args = json.find("args");
        if (args == json.end()) {
            continue;
        }
        const auto activity = args->find("activity");
        result.push_back(
            {activity == args->end() ? nlohmann::json() : *activity, frame.connection, frame.time});
    }
    return result;
}

// wait_until re-reads all activities on each poll and scans only from index `from`; if the wait
// runs out, `found` is still empty and nullopt is returned.
std::optional<SentActivity> wait_for_details(const FakeDiscordServer& server, const std::string& details,
                                             std::size_t from) {
    std::optional<SentActivity> found;
    test::wait_until([&] {
        const auto all = sent_activities(server);
        for (std::size_t i = from; i < all.size(); ++i) {
            // Clears carry a null activity, and the is_object check passes over them.
            if (all[i].activity.is_object() && all[i].activity.value("details", "") == details) {
                found = all[i];
                return true;
            }
        }
        return false;
    });
    return found;
}

std::vector<std::string> handshake_ids(const FakeDiscordServer& server) {
    std::vector<std::string> ids;
    for (const auto& frame : server.frames()) {
        // Opcode 0 frames are the handshakes; a handshake without client_id yields an empty
        // string.
        if (frame.opcode == 0) {
            ids.push_back(frame.json().value("client_id", ""));
        }
    }
    return ids;
}

} // namespace test::consumer
