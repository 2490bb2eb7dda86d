// The music-service amenders and the converter of animated covers in the program's pipeline: what the
// assembly registers, and how each setting reaches the hook state or option it drives.
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/endpoints.h"
#include "app/enrichment.h"
#include "app_fixture.h"
#include "definitions/amenders/image_proxy_amender_options.h"
#include "definitions/amenders/music_api_amender.h"
#include "definitions/consumers/discord_presence_options.h"
#include "definitions/hook_ids.h"
#include "media/service_endpoints.h"
#include "platform/system_info.h"
#include "support/discord/fake_discord_server.h"
#include "support/http_answers.h"
#include "support/http_server.h"
#include "support/pipeline/fakes.h"
#include "util/obfuscation.h"

namespace {

using definitions::Amenders;
using definitions::amenders::MusicApiAmender;
using definitions::amenders::MusicApiAmenderOptions;
using test::app::ApplicationTest;
using testing::HasSubstr;
using testing::UnorderedElementsAre;
using Settings = SettingsConfigVersion<1>;

constexpr Amenders music_amenders[] = {Amenders::Tidal, Amenders::Deezer, Amenders::Spotify, Amenders::ITunes,
                                       Amenders::AppleMusic};

const char* const credential_variables[] = {
    "CORVALA_API_TIDAL_CLIENT_ID",
    "CORVALA_API_TIDAL_CLIENT_SECRET",
    "CORVALA_API_SPOTIFY_CLIENT_ID",
    "CORVALA_API_SPOTIFY_CLIENT_SECRET",
    "CORVALA_API_VIDEO_USER",
    "CORVALA_API_VIDEO_PASS",
    "CORVALA_PROXY_WEBSOCKET_CLIENT_USER",
    "CORVALA_PROXY_WEBSOCKET_CLIENT_PASS",
};

std::string amender_name(Amenders id) {
    return "amender " + std::to_string(static_cast<std::size_t>(id));
}

// The newest options of a hook: those of its last queued job, else its current ones. Read inside a
// configuration job's change, where nothing writes them, and changing nothing.
template <typename O, typename E>
O newest_options(pipeline::Pipeline& pipeline, E id) {
    O seen;
    pipeline.configure_hook<O>(id, [&seen](O& options) { seen = options; });
    return seen;
}

// An application whose pipeline has every hook: the credentials of every service are set, and the
// content proxy, which is never started here, points at a refused port.
class EnrichmentTest : public ApplicationTest {
protected:
    void SetUp() override {
        ApplicationTest::SetUp();
        m_proxy_address = media::content_proxy_address();
        media::set_content_proxy_address("wss://127.0.0.1:9/v0");
        for (const char* variable : credential_variables) {
            ::setenv(variable, obfuscation_obfuscate_unsafe(std::string("value of ") + variable).c_str(), 1);
        }
    }

    void TearDown() override {
        ApplicationTest::TearDown();
        for (const char* variable : credential_variables) {
            ::unsetenv(variable);
        }
        media::set_content_proxy_address(m_proxy_address);
        platform::system_info::set_locale_identifier(std::nullopt);
    }

    // The application's pipeline, without a media origin of its own.
    pipeline::Pipeline& assemble(const std::function<void(Settings&)>& change = [](Settings&) {}) {
        make_app();
        auto& settings = app->settings_manager()->value();
        settings.advanced.media_detection = Settings::MediaDetection::None;
        change(settings);
        app->load_players(true);
        app->init_ui();
        app->initialize_pipeline();
        return *app->pipeline();
    }

private:
    std::string m_proxy_address;
};

TEST_F(EnrichmentTest, EveryServiceIsRegisteredOnceWithItsInitialOptions) {
    auto& pipeline = assemble();
    std::vector<std::string> amenders;
    for (const auto& hook : pipeline.hooks(pipeline::HookType::Amender)) {
        amenders.push_back("amender " + std::to_string(hook->id()));
    }
    EXPECT_THAT(amenders, UnorderedElementsAre("amender 0", "amender 1", "amender 2", "amender 3",
                                               "amender 4", "amender 5", "amender 6"));
    for (const auto id : music_amenders) {
        SCOPED_TRACE(amender_name(id));
        const auto options = newest_options<MusicApiAmenderOptions>(pipeline, id);
        EXPECT_EQ(options.preferred_album_cover_size, 100);
        EXPECT_EQ(options.preferred_animated_cover_size, 80);
    }
    EXPECT_EQ(app::music_user_agent(), "Corvala/2.3.2 (app.corvala.desktop; Corvala)");
}

// Each setting of the table, switched off and on again, drives its hook state or option; nothing
// else does.
TEST_F(EnrichmentTest, EachSettingDrivesItsHookStateOrOption) {
    platform::system_info::set_locale_identifier("de_DE");
    auto& pipeline = assemble();
    struct Row {
        std::string setting;
        std::function<void(Settings&, bool)> set;
        std::function<bool()> observe;
    };
    const auto state = [&pipeline](Amenders id) {
        return [&pipeline, id] { return pipeline.global_hook_state(id); };
    };
    const auto amend_option = [&pipeline](Amenders id, bool api::music::AmendOptions::*field) {
        return [&pipeline, id, field] {
            return newest_options<MusicApiAmenderOptions>(pipeline, id).amend_options.*field;
        };
    };
    std::vector<Row> rows = {
        {"external_services.tidal", [](Settings& s, bool v) { s.external_services.tidal = v; },
         state(Amenders::Tidal)},
        {"external_services.deezer", [](Settings& s, bool v) { s.external_services.deezer = v; },
         state(Amenders::Deezer)},
        {"external_services.spotify", [](Settings& s, bool v) { s.external_services.spotify = v; },
         state(Amenders::Spotify)},
        {"features.proxy_cover_images", [](Settings& s, bool v) { s.features.proxy_cover_images = v; },
         state(Amenders::ImageProxy)},
        {"features.always_proxy_cover_images",
         [](Settings& s, bool v) { s.features.always_proxy_cover_images = v; },
         [&pipeline] {
             return newest_options<definitions::amenders::ImageProxyAmenderOptions>(pipeline,
                                                                                    Amenders::ImageProxy)
                 .always_proxy;
         }},
        {"the consumer's copy (presence.show_album_name)",
         [](Settings& s, bool v) { s.presence.show_album_name = v; },
         [&pipeline] {
             return newest_options<definitions::consumers::DiscordPresenceOptions>(
                        pipeline, definitions::Consumers::DiscordPresence)
                 .settings.presence.show_album_name;
         }},
    };
    using Amend = api::music::AmendOptions;
    for (const auto id : music_amenders) {
        const auto name = " of " + amender_name(id);
        rows.push_back({"get_additional_artists" + name,
                        [](Settings& s, bool v) { s.music_api_configuration.get_additional_artists = v; },
                        amend_option(id, &Amend::get_additional_artists)});
        rows.push_back({"get_album_covers" + name,
                        [](Settings& s, bool v) { s.music_api_configuration.get_album_covers = v; },
                        amend_option(id, &Amend::get_album_covers)});
        rows.push_back({"get_animated_album_covers" + name,
                        [](Settings& s, bool v) { s.music_api_configuration.get_animated_album_covers = v; },
                        amend_option(id, &Amend::get_animated_album_covers)});
        rows.push_back({"guess_album" + name,
                        [](Settings& s, bool v) { s.music_api_configuration.guess_album = v; },
                        amend_option(id, &Amend::guess_album)});
        rows.push_back({"localize_results" + name,
                        [](Settings& s, bool v) { s.music_api_configuration.localize_results = v; },
                        [&pipeline, id] {
                            const auto country = pipeline.find_hook_as<MusicApiAmender>(id)->api()->country();
                            EXPECT_THAT(country,
                                        testing::AnyOf(std::nullopt, std::optional<std::string>("DE")));
                            return country.has_value();
                        }});
    }

    for (const auto& row : rows) {
        SCOPED_TRACE(row.setting);
        for (const bool value : {false, true, false}) {
            Settings settings;
            row.set(settings, value);
            app->ui_update_pipeline_settings(settings);
            EXPECT_EQ(row.observe(), value) << "set to " << value;
            // Never switched by the settings.
            EXPECT_TRUE(pipeline.global_hook_state(Amenders::VideoCoverConverter));
        }
    }
    for (const auto id : music_amenders) {
        SCOPED_TRACE(amender_name(id));
        const auto options = newest_options<MusicApiAmenderOptions>(pipeline, id);
        EXPECT_EQ(options.preferred_album_cover_size, 100) << "the jobs change the amend options alone";
        EXPECT_EQ(options.preferred_animated_cover_size, 80);
    }
}

TEST_F(EnrichmentTest, AppleMusicOnceChosenTakesThePlaceOfITunes) {
    auto& pipeline = assemble();
    struct Case {
        std::optional<bool> apple_music;
        bool itunes;
        bool apple_music_on;
        bool itunes_on;
    };
    const Case cases[] = {
        {std::nullopt, true, false, true}, {std::nullopt, false, false, false}, {true, true, true, false},
        {true, false, true, false},        {false, true, false, true},          {false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "apple_music " << (c.apple_music ? std::to_string(*c.apple_music) : "absent")
                     << ", itunes " << c.itunes);
        Settings settings;
        settings.external_services.apple_music = c.apple_music;
        settings.external_services.itunes = c.itunes;
        app->ui_update_pipeline_settings(settings);
        EXPECT_EQ(pipeline.global_hook_state(Amenders::AppleMusic), c.apple_music_on);
        EXPECT_EQ(pipeline.global_hook_state(Amenders::ITunes), c.itunes_on);
    }
}

TEST_F(EnrichmentTest, AServiceWithoutItsCredentialsStaysOffAndSaysSoOnce) {
    ::unsetenv("CORVALA_API_TIDAL_CLIENT_SECRET");
    ::unsetenv("CORVALA_API_SPOTIFY_CLIENT_ID");
    ::unsetenv("CORVALA_API_SPOTIFY_CLIENT_SECRET");
    ::unsetenv("CORVALA_API_VIDEO_PASS");
    auto& pipeline = assemble();
    Settings settings;
    settings.external_services.tidal = settings.external_services.spotify = true;
    app->ui_update_pipeline_settings(settings);

    EXPECT_FALSE(pipeline.global_hook_state(Amenders::Tidal));
    EXPECT_FALSE(pipeline.global_hook_state(Amenders::Spotify));
    EXPECT_FALSE(pipeline.global_hook_state(Amenders::VideoCoverConverter));
    EXPECT_TRUE(pipeline.global_hook_state(Amenders::Deezer));
    const auto text = log();
    for (const char* line :
         {"INFO Credentials: API_TIDAL_CLIENT_SECRET is not set, so the TIDAL lookup stays off",
          "INFO Credentials: API_SPOTIFY_CLIENT_ID is not set, so the Spotify lookup stays off",
          "INFO Credentials: API_SPOTIFY_CLIENT_SECRET is not set, so the Spotify lookup stays off",
          "INFO Credentials: API_VIDEO_PASS is not set, so the conversion of animated covers stays off"}) {
        EXPECT_EQ(text.find(line), text.rfind(line)) << line;
        EXPECT_THAT(text, HasSubstr(line));
    }
    EXPECT_THAT(text, testing::Not(HasSubstr("API_TIDAL_CLIENT_ID is not set")));
    EXPECT_THAT(text, testing::Not(HasSubstr("value of")));
}

// The program pointed at a local iTunes Search server through its endpoint table, with Discord there
// and a player that the catalogue maps to iTunes.
class EnrichmentLookupTest : public EnrichmentTest {
protected:
    void SetUp() override {
        EnrichmentTest::SetUp();
        m_endpoints = app::enrichment_endpoints();
        ::setenv("CORVALA_ENDPOINT_ITUNES", itunes.base_url().c_str(), 1);
        app::apply_endpoint_overrides();
    }

    void TearDown() override {
        EnrichmentTest::TearDown();
        ::setenv("CORVALA_ENDPOINT_ITUNES", test::app::refused_address, 1);
        app::enrichment_endpoints() = m_endpoints;
    }

    void start_app() {
        assemble([](Settings& settings) {
            settings.external_services.apple_music = false;
            settings.external_services.itunes = true;
        });
        app->pipeline()->add_media_origin(origin);
        app->pipeline()->active(true);
        app->set_presence_state(true, false);
    }

    static std::shared_ptr<const Media> apple_music_track(const std::string& title) {
        return std::make_shared<Media>(
            media::MediaSource(media::MediaPlayer(MediaInterface::MacMediaRemote, "com.apple.Music")),
            MediaMetadata(title, "Mira Sol & The Tides", std::nullopt), true, 214000);
    }

    test::HttpServer itunes{test::HttpServer::Transport::Tls};
    std::shared_ptr<test::pipeline::FakeOrigin> origin = std::make_shared<test::pipeline::FakeOrigin>();

private:
    app::EnrichmentEndpoints m_endpoints;
};

TEST_F(EnrichmentLookupTest, SwitchingAServiceOffDuringItsLookupNeitherWaitsForItNorHoldsThePresence) {
    // The answer never ends: only the client's own deadline would end the lookup.
    itunes.get("/search", test::endless_body());
    test::FakeDiscordServer discord(std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "discord-ipc-0");
    start_app();
    ASSERT_TRUE(test::wait_until([&] { return discord.handshakes() >= 1; }));
    origin->report({apple_music_track("Harbour Lights")});
    ASSERT_TRUE(test::wait_until([&] { return itunes.request_count() >= 1; }));

    auto settings = app->settings_manager()->value();
    settings.external_services.itunes = false;
    ASSERT_EQ(settings.external_services.apple_music, false) << "nothing else asked";
    test::Signal switched;
    // The UI thread's call, on a thread of its own so that a call that waits for the lookup fails the
    // test instead of holding it.
    std::thread ui([&] {
        app->ui_update_pipeline_settings(settings);
        switched.notify();
    });
    const bool prompt = switched.wait();
    ui.join();
    EXPECT_TRUE(prompt) << "switching the service off waited for its lookup";
    EXPECT_FALSE(app->pipeline()->global_hook_state(Amenders::ITunes));

    // The track is shown without what the lookup would have added.
    EXPECT_TRUE(test::wait_until([&] {
        for (const auto& frame : discord.commands("SET_ACTIVITY")) {
            const auto activity = frame.json()["args"]["activity"];
            if (activity.is_object() && activity.value("details", "") == "Harbour Lights") {
                return true;
            }
        }
        return false;
    }));
    EXPECT_EQ(itunes.request_count(), 1U);
}

} // namespace
