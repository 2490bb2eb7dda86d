/*
 * Runs one end-to-end test session. SetUp arms a watchdog and calls Session::start, which checks
 * the tools and then starts a session bus, a virtual display with a tray, an arrpc peer standing
 * in for Discord in a private runtime folder, and a local TLS server for every service endpoint.
 * Tests then start mpv and the program, watch the activities the peer receives and find the tray
 * icon and its menu. stop() ends the program first.
 */
#include "support/e2e/end_to_end_test.h"

#include <algorithm>
#include <csignal>

#include "app/endpoints.h"
#include "support/http_answers.h"
#include "support/paths.h"
#include "support/test_ca.h"

namespace test::e2e {

namespace {

using namespace std::chrono_literals;

// Matches by substring in the activity's serialized JSON, so a text can hit either a key or a
// value. A null activity never matches, and an empty list matches every object.
bool holds_all(const nlohmann::json& activity, const std::vector<std::string>& texts) {
    if (!activity.is_object()) {
        return false;
    }
    const auto dump = activity.dump();
    for (const auto& text : texts) {
        if (dump.find(text) == std::string::npos) {
            return false;
        }
    }
    return true;
}

} // namespace

void EndToEndTest::SetUp() {
    // Bounded waits end every step; this ends a test that hangs anyway, naming it.
    m_watchdog = std::make_unique<Watchdog>(::testing::UnitTest::GetInstance()->current_test_info()->name(),
                                            std::chrono::minutes(3));
    try {
        start();
    } catch (const std::exception& e) {
        // FAIL() returns from SetUp, so googletest skips the test body, but TearDown still runs
        // and stops whatever had already started.
        FAIL() << e.what();
    }
}

void EndToEndTest::TearDown() {
    stop();
    m_watchdog.reset();
}

void Session::start() {
    std::string missing;
    const auto found = Tools::find(missing);
    if (!found) {
        throw std::runtime_error("missing: " + missing + " (scripts/install-deps.sh --tests installs them)");
    }
    tools = *found;
    if (const auto reason = ArrpcPeer::unavailable_reason()) {
        throw std::runtime_error(*reason);
    }

    std::filesystem::create_directories(dir / "run");
    // The runtime folder is made owner-only, as XDG_RUNTIME_DIR requires. It holds the peer's
    // socket, where the program will look for it.
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    bus = std::make_unique<SessionBus>(tools, dir.path());
    display = std::make_unique<VirtualDisplay>(tools);
    discord = std::make_unique<ArrpcPeer>(dir / "run");
    if (!discord->start()) {
        throw std::runtime_error("arrpc did not start: " + discord->error());
    }

    live = std::make_unique<HttpServer>(HttpServer::Transport::Tls);
    live->get(".*", answer(404, "", "text/plain"));
    // Every service the program can be pointed at goes to loopback: it never reaches the internet.
    environment = {{"SSL_CERT_FILE", TestCertificateAuthority::instance().certificate_file().string()}};
    for (const auto& row : app::endpoint_overrides()) {
        environment["CORVALA_ENDPOINT_" + std::string(row.service)] =
            row.kind == app::EndpointOverride::Kind::Host ? "127.0.0.1:" + std::to_string(live->port())
                                                          : live->base_url();
    }
}

void Session::stop() {
    // The program is stopped before the services it talks to are released, and the bus goes last
    // because both the program and mpv use it.
    if (corvala && corvala->running()) {
        corvala->signal(SIGTERM);
        corvala->wait_exit();
    }
    corvala.reset();
    player.reset();
    discord.reset();
    live.reset();
    display.reset();
    bus.reset();
}

MediaPlayer& Session::start_player(int count, int seconds) {
    std::vector<TrackTags> tags;
    // Tags are numbered from 1, so a count of 2 gives "Track 1", "Artist 1", "Album 1" and "Track
    // 2", "Artist 2", "Album 2".
    for (int i = 1; i <= count; ++i) {
        const auto n = std::to_string(i);
        tags.push_back({"Track " + n, "Artist " + n, "Album " + n});
    }
    return start_player(tags, seconds);
}

MediaPlayer& Session::start_player(const std::vector<TrackTags>& tags, int seconds,
                                   const std::filesystem::path& folder) {
    tracks = tags;
    // Only the audio files go into `folder`; mpv's IPC socket is always in the session folder.
    const auto where = folder.empty() ? dir.path() : folder;
    std::filesystem::create_directories(where);
    const auto files = make_tracks(tools, where, tracks, seconds);
    player = std::make_unique<MediaPlayer>(tools, bus->address(), dir.path(), files);
    return *player;
}

CorvalaProcess& Session::start_corvala(const std::optional<std::string>& settings,
                                       const std::map<std::string, std::string>& more,
                                       const std::optional<std::string>& stats,
                                       const std::filesystem::path& binary) {
    CorvalaOptions options;
    options.binary = binary;
    options.home = dir / "home";
    options.runtime_dir = dir / "run";
    options.bus_address = bus->address();
    options.display = display->name();
    options.environment = environment;
    // `more` is applied after the session's environment, so it can override an endpoint or
    // SSL_CERT_FILE for this start only.
    for (const auto& [name, value] : more) {
        options.environment[name] = value;
    }
    options.settings = settings;
    options.stats = stats;
    corvala = std::make_unique<CorvalaProcess>(options);
    return *corvala;
}

std::optional<int> Session::stop_corvala(std::chrono::milliseconds timeout) {
    // Expects a program started with start_corvala. Returns its exit status, or nothing if it has
    // not exited within `timeout`.
    corvala->signal(SIGTERM);
    return corvala->wait_exit(timeout);
}

std::string Session::default_settings(const std::string& more_members) {
    // Extra members go inside the top object after a comma, so "\"a\": 1" yields {..., "a": 1}.
    return R"({"version": 1, "players": {"well_known": {"mpv": {"enabled": true, "user_modified": true}}})" +
           (more_members.empty() ? "" : ", " + more_members) + "}";
}

std::string Session::returning_user_stats() {
    // The reminders (tray messages) were shown too.
    return R"({"version": 1, "application_install_time": "2024-01-01T00:00:00.000000Z",)"
           R"( "last_used_version": "2.3.2", "last_discord_invite_notification_time": "2024-01-01T00:00:00.000000Z",)"
           R"( "last_donate_notification_time": "2024-01-08T00:00:00.000000Z"})";
}

std::optional<nlohmann::json> Session::wait_for_activity_with(const std::vector<std::string>& texts,
                                                              std::size_t from,
                                                              std::chrono::milliseconds timeout) {
    return discord->wait_for_activity(
        [&](const nlohmann::json& activity) { return holds_all(activity, texts); }, from, timeout);
}

bool Session::wait_for_clear(std::size_t from, std::chrono::milliseconds timeout) {
    return discord
        ->wait_for_activity([](const nlohmann::json& activity) { return activity.is_null(); }, from, timeout)
        .has_value();
}

std::filesystem::path Session::screenshot_path(const std::string& name) {
    return binary_dir() / "e2e-screenshots" / (name + ".png");
}

std::optional<std::string> Session::tray_icon() const {
    for (const auto& candidate : display->windows(corvala->pid(), true)) {
        const auto size = display->window_size(candidate);
        // A window counts as the tray icon only when it is visible, both sides lie strictly
        // between 8 and 64 pixels, and its name is "Corvala". For example, 32 by 32 passes and 64
        // by 64 does not. The first match wins.
        if (size && size->first > 8 && size->first < 64 && size->second > 8 && size->second < 64 &&
            display->window_name(candidate) == "Corvala") {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<std::string> Session::open_tray_menu() const {
    std::optional<std::string> icon;
    if (!wait_until([&] { return (icon = tray_icon()).has_value(); }, 20s)) {
        return std::nullopt;
    }
    // Records the windows already visible, so the menu can be recognised as the first visible
    // window that was not among them.
    const auto before = display->windows(corvala->pid(), true);
    const auto new_window = [&]() -> std::optional<std::string> {
        for (const auto& candidate : display->windows(corvala->pid(), true)) {
            if (std::find(before.begin(), before.end(), candidate) == before.end()) {
                return candidate;
            }
        }
        return std::nullopt;
    };
    std::optional<std::string> menu;
    // Makes up to three tries, each waiting 3 seconds for a new window. Before each click, the
    // pointer goes to (0, 400), away from the top-right tray, and then button 1 is clicked at (10,
    // 15) in the icon. A failed move or click ends the search at once.
    for (int attempt = 0; attempt < 3 && !menu; ++attempt) {
        if (!display->move_pointer(0, 400) || !display->click(*icon, 10, 15, 1)) {
            return std::nullopt;
        }
        wait_until([&] { return (menu = new_window()).has_value(); }, 3s);
    }
    return menu;
}

} // namespace test::e2e
