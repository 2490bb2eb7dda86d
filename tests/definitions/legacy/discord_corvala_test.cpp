// The legacy presence controller as a whole: the now-playing framework stand-in reports what plays,
// a local server imitates the iTunes Search API's song search ("text/javascript"), and the fake
// Discord IPC server receives the activities.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

#include <QBuffer>
#include <QImage>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "definitions/consumers/consumer_fixture.h"
#include "definitions/legacy/discord_corvala.h"
#include "definitions/legacy/quorl_cover_proxy.h"
#include "definitions/origins/now_playing_framework.h"
#include "platform/mediaremote.h"
#include "platform/workspace.h"
#include "support/api/music_services.h"
#include "support/discord/fake_discord_server.h"
#include "support/http_answers.h"
#include "support/http_server.h"
#include "support/quorl/quorl_test_server.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using platform::Dictionary;
using test::consumer::sent_activities;
using test::consumer::wait_for_details;
namespace names = platform::mediaremote::names;

// Process ids under which the workspace knows the Music and VLC applications; each report names
// its player by one of them.
constexpr std::int32_t music_pid = 5101;
constexpr std::int32_t vlc_pid = 5102;
constexpr const char* application_id = "3000000000000000001";

// Allows every player, so the sharing policy holds back no report in these tests.
class ShareAll final : public MediaSharingPolicy {
public:
    bool can_share_player(const media::MediaPlayerIdentifier&) override { return true; }
};

// A content proxy that is ready once started and publishes covers under numbered URLs.
class FakeCoverProxy final : public presence::CoverProxy {
public:
    // A published cover with a fixed URL; its served callback is dropped, since nothing here
    // fetches it.
    class Published final : public presence::PublishedCover {
    public:
        explicit Published(std::string url) : m_url(std::move(url)) {}
        const std::string& url() const override { return m_url; }
        void on_served(std::function<void()>) override {}

    private:
        std::string m_url;
    };

    void start() override { m_started = true; }
    void stop() override { m_started = false; }
    void terminate() override { m_started = false; }
    void idle() override {}
    // Readiness only means start() ran and neither stop() nor terminate() has run since. The
    // callbacks below are ignored, so no ready or disconnect event ever reaches the controller.
    bool ready() override { return m_started; }
    void wait_until_ready(std::chrono::milliseconds) override {
        if (!m_started) {
            throw std::runtime_error("not started");
        }
    }
    void on_ready(Callback) override {}
    void on_disconnect(Callback) override {}
    void on_failed(Callback) override {}
    // Counts each publication and numbers its URL by the count, so the first cover gets .../c/1
    // and a second would get .../c/2. A media without a cover throws.
    std::shared_ptr<presence::PublishedCover> publish(const Media& media) override {
        if (!media.cover_image) {
            throw std::runtime_error("no cover");
        }
        published.increment();
        return std::make_shared<Published>("https://proxy.example/c/" + std::to_string(published.value()));
    }
    void withdraw_all_except(const std::shared_ptr<presence::PublishedCover>&) override {}

    test::Counter published;

private:
    std::atomic<bool> m_started{false};
};

// Now-playing info under the framework's key names, with the duration stored as a double.
Dictionary track(const std::string& title, const std::string& artist, const std::string& album) {
    return Dictionary{{std::string(names::title), title},
                      {std::string(names::artist), artist},
                      {std::string(names::album), album},
                      {std::string(names::duration), 214.0}};
}

// The track the iTunes search fixture answers for, so the controller can complete it from the
// service.
const Dictionary lanterns = track("Harbour Lights", "Mira Sol & The Tides", "Paper Lanterns");

class DiscordCorvalaTest : public testing::Test {
protected:
    // Points IPC lookups at the temporary folder where the fake Discord server listens, makes
    // every iTunes search return the fixture, and launches both applications in the shared
    // workspace.
    DiscordCorvalaTest() {
        test::consumer::use_ipc_folder(dir.path());
        itunes.get("/search", test::answer(200, test::api::fixture("itunes/search.json"), "text/javascript"));
        auto& workspace = platform::Workspace::shared();
        workspace.launch_application({music_pid, "com.apple.Music", "Music"});
        workspace.launch_application({vlc_pid, "org.videolan.vlc", "VLC"});
    }

    // The shared workspace outlives each test, so it is reset afterwards to leave no launched
    // applications behind.
    ~DiscordCorvalaTest() override {
        stop();
        platform::Workspace::shared().reset();
    }

    // Short intervals and high tick and delivery limits let updates go out within a test's waits;
    // iTunes points at the local fixture server.
    presence::PresenceConfig config() const {
        presence::PresenceConfig config;
        config.observer_retry_interval = 50ms;
        config.presence_loop_interval = 5ms;
        config.clear_delay = 50ms;
        config.tick_limit = 1000;
        config.tick_time_frame = 1ms;
        config.delivery_limit = {1000, 1ms};
        config.observer.publication_delay = 20ms;
        config.endpoints.itunes = itunes.base_url();
        config.endpoints.musicbrainz = "http://127.0.0.1:1";
        return config;
    }

    void start(presence::PresenceConfig configuration) {
        // Registrations before this controller, so the wait below can tell when the new one has
        // registered with the framework and will receive reports.
        const int registrations = framework.control()->registration_count();
        controller = std::make_unique<presence::DiscordCorvala>(
            application_id, std::make_shared<presence::DiscordCorvalaFormatter>(players), players,
            std::move(configuration), SettingsConfigVersion<1>{});
        controller->sharing_policy(std::make_shared<ShareAll>());
        controller->on_presence_active([this](const std::shared_ptr<const Media>&) { active.increment(); });
        controller->on_presence_cleared([this] { cleared.increment(); });
        controller->on_presence_connected([this] { connected.increment(); });
        // main_loop() runs on its own thread, which stop() joins.
        loop = std::thread([this] { controller->main_loop(); });
        ASSERT_TRUE(connected.wait_for(1));
        ASSERT_TRUE(
            test::wait_until([&] { return framework.control()->registration_count() > registrations; }));
    }
    void start() { start(config()); }

    void stop() {
        // Lets the destructor call stop() after a test already did.
        if (!controller) {
            return;
        }
        // Stopping first lets main_loop() return so the join can finish; the controller is
        // destroyed only after its thread has ended.
        test::within_watchdog("stop and destroy the controller", [this] {
            controller->stop();
            loop.join();
            controller.reset();
        });
    }

    void report(std::int32_t pid, Dictionary info, bool playing = true) {
        framework.report(pid, std::move(info), playing);
    }

    test::TempDir dir;
    test::FakeDiscordServer server{dir / "discord-ipc-0"};
    test::HttpServer itunes;
    test::origins::NowPlayingFramework framework;
    std::shared_ptr<PlayerManager> players = test::consumer::make_players();
    std::unique_ptr<presence::DiscordCorvala> controller;
    std::thread loop;
    test::Counter active;
    test::Counter cleared;
    test::Counter connected;
};

TEST_F(DiscordCorvalaTest, ShowsATrackCompletedFromItsServiceAndClearsItWhenItPauses) {
    start();
    report(music_pid, lanterns);

    // Waits for an activity sent with this title as its details.
    const auto shown = wait_for_details(server, "Harbour Lights");
    ASSERT_TRUE(shown);
    const auto& activity = shown->activity;
    EXPECT_EQ(activity.value("/assets/large_image"_json_pointer, ""),
              "https://img.example/lanterns/100x100bb.jpg");
    ASSERT_TRUE(activity.contains("buttons")) << activity.dump();
    EXPECT_EQ(activity["buttons"][0].value("url", ""),
              "https://music.apple.com/album/paper-lanterns/1600000000?i=1600000004&uo=4");
    // The search term joins artist and title with " - ".
    EXPECT_EQ(itunes.requests().at(0).params.find("term")->second, "Mira Sol & The Tides - Harbour Lights");
    ASSERT_TRUE(active.wait_for(1));

    // Activities sent so far, so the wait below only accepts a null activity sent after the pause.
    const auto before = sent_activities(server).size();
    report(music_pid, lanterns, false);
    ASSERT_TRUE(cleared.wait_for(1));
    ASSERT_TRUE(test::wait_until([&] {
        const auto all = sent_activities(server);
        // A null activity is how the cleared presence reaches Discord.
        return all.size() > before && all.back().activity.is_null();
    }));
    EXPECT_EQ(controller->currently_playing(), nullptr);
}

TEST_F(DiscordCorvalaTest, AJobStartedBeforeAPausePublishesNothing) {
    // The gate holds back the search answer until it is opened, keeping the lookup for the first
    // title in flight across the pause.
    test::Gate gate;
    test::HttpServer slow_itunes;
    slow_itunes.get(
        "/search", gate.hold(test::answer(200, test::api::fixture("itunes/search.json"), "text/javascript")));
    auto configuration = config();
    configuration.endpoints.itunes = slow_itunes.base_url();
    start(configuration);

    report(music_pid, lanterns);
    ASSERT_TRUE(gate.wait_arrivals(1));
    EXPECT_EQ(slow_itunes.requests().at(0).params.find("term")->second,
              "Mira Sol & The Tides - Harbour Lights");

    // Paused while the lookup is held; the track changes meanwhile, and the lookup ends.
    controller->pause();
    report(music_pid, track("Harbour Lights (Remastered)", "Mira Sol & The Tides", "Paper Lanterns"));
    ASSERT_TRUE(test::wait_until([&] {
        const auto current = controller->currently_playing();
        return current && current->metadata.title == "Harbour Lights (Remastered)";
    }));
    // Releases the held answer for the first title; the loop below checks that it never reached
    // Discord.
    gate.open();
    controller->resume();
    ASSERT_TRUE(wait_for_details(server, "Harbour Lights (Remastered)"));
    for (const auto& sent : sent_activities(server)) {
        EXPECT_FALSE(sent.activity.is_object() && sent.activity.value("details", "") == "Harbour Lights")
            << "published after the pause";
    }
}

TEST_F(DiscordCorvalaTest, ACoverThatOnlyThePlayerHasIsShownThroughTheContentProxy) {
    auto proxy = std::make_shared<FakeCoverProxy>();
    auto configuration = config();
    configuration.proxy = proxy;
    start(configuration);

    auto with_artwork = track("Own Cover", "Artist", "Album");
    with_artwork.set(std::string(names::artwork_mime_type), "image/png");
    // A report that carries its own artwork data, which the controller hands to the proxy to
    // publish.
    with_artwork.set(std::string(names::artwork_data), platform::Bytes{0x89, 'P', 'N', 'G', 1, 2, 3});
    report(vlc_pid, with_artwork);
    const auto shown = wait_for_details(server, "Own Cover");
    ASSERT_TRUE(shown);
    // The first and only publication gets the URL ending in 1.
    EXPECT_EQ(shown->activity.value("/assets/large_image"_json_pointer, ""), "https://proxy.example/c/1");

    // The same cover again: the published one is used.
    with_artwork.set(std::string(names::title), "Own Cover, Again");
    // Only the title changes; the artwork bytes stay the same.
    report(vlc_pid, with_artwork);
    const auto again = wait_for_details(server, "Own Cover, Again");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->activity.value("/assets/large_image"_json_pointer, ""), "https://proxy.example/c/1");
    EXPECT_EQ(proxy->published.value(), 1);
}

TEST_F(DiscordCorvalaTest, APlayersOwnCoverIsServedByTheContentProxyServer) {
    test::quorl::QuorlTestServer proxy_server;
    // A real content-proxy client and server replace the fake here, so the served bytes can be
    // fetched over HTTP.
    const auto client =
        std::make_shared<quorl::Client>(proxy_server.address(), test::quorl::client_options(proxy_server));
    auto configuration = config();
    configuration.proxy = std::make_shared<presence::QuorlCoverProxy>(
        std::make_unique<api::QuorlMediaAmender>(client, api::program_cover_options()));
    start(configuration);

    // A 400 by 300 PNG, larger than the 100 by 100 image the proxy serves in the end.
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    auto with_artwork = track("Own Cover", "Artist", "Album");
    with_artwork.set(std::string(names::artwork_mime_type), "image/png");
    with_artwork.set(std::string(names::artwork_data), platform::Bytes(png.begin(), png.end()));
    report(vlc_pid, with_artwork);

    const auto shown = wait_for_details(server, "Own Cover");
    ASSERT_TRUE(shown);
    const std::string url = shown->activity.value("/assets/large_image"_json_pointer, "");
    ASSERT_THAT(url, testing::StartsWith(proxy_server.public_base_url()));
    httplib::Client http(proxy_server.public_base_url());
    // Requests the URL's path after the public base from that base.
    const auto fetched = http.Get(url.substr(proxy_server.public_base_url().size()));
    ASSERT_TRUE(fetched && fetched->status == 200);
    const QImage served = QImage::fromData(QByteArray::fromStdString(fetched->body), "PNG");
    // Served at 100 by 100 rather than the 400 by 300 it was reported at.
    EXPECT_EQ(served.size(), QSize(100, 100));
    // Stopped before the check, so the whole session, shutdown included, is covered by the
    // server's violation list.
    stop();
    EXPECT_THAT(proxy_server.violations(), testing::IsEmpty());
}

// Media changes reach the controller on the observer's queue while pauses, resumptions and Discord's
// reconnections make the controller ask the observer for its current item: no two threads may wait
// for each other's locks.
TEST_F(DiscordCorvalaTest, KeepsWorkingWhileDiscordComesAndGoesAndTheStateKeepsChanging) {
    start();
    test::within_watchdog("changes, pauses and reconnections at once", [&] {
        std::atomic<bool> running{true};
        // Keeps calling update() on the controller, alternating pauses and resumptions, until the
        // reports below are done.
        std::thread churn([&] {
            for (int i = 0; running; ++i) {
                controller->update();
                if (i % 2 == 0) {
                    controller->pause();
                } else {
                    controller->resume();
                }
            }
        });
        // Forty reports alternate between the two players, and every third one (i = 0, 3, 6, …) is
        // paused. Discord's connection is dropped at i = 5, 15, 25 and 35.
        for (int i = 0; i < 40; ++i) {
            report(i % 2 == 0 ? music_pid : vlc_pid, track("Song " + std::to_string(i), "Artist", "Album"),
                   i % 3 != 0);
            if (i % 10 == 5) {
                server.drop();
            }
        }
        running = false;
        churn.join();
    });
    // The churn thread may have ended on a pause, so the controller is resumed before a new
    // activity is expected.
    controller->resume();
    report(vlc_pid, track("Last", "Artist", "Album"));
    EXPECT_TRUE(wait_for_details(server, "Last"));
    stop();
}

} // namespace
