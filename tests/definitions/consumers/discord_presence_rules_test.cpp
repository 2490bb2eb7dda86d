/*
 * Tests DiscordPresence's rules by calling them the way the pipeline does: how options are stored,
 * which Discord application each item gets, which item and amenders are selected, what follows a
 * music-service amender and which media attributes are compared. The fixture creates a fake
 * Discord IPC server in a temporary folder, points the IPC client at it and counts connections and
 * clears through the consumer's callbacks. Each test reconfigures the consumer through configure,
 * which starts from test_options, so settings from one table case do not carry into the next.
 * Selection tests connect first, because a consumer that is not connected selects nothing.
 */
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "consumer_fixture.h"
#include "pipeline/pipeline_media.h"
#include "support/pipeline/fakes.h"

namespace {

using namespace test::consumer;
using definitions::Amenders;
using media::MediaComparisonAttribute;
using pipeline::AmenderSelectionInfo;

// Changes the given item in place and hands it back as const, ready to go into a candidate list.
std::shared_ptr<const Media> podcast(std::shared_ptr<Media> media) {
    media->type = MediaType::Podcast;
    return media;
}

// The consumer's rules, called as the pipeline calls them, with a connected presence where the
// rules depend on it.
class ConsumerRulesTest : public ::testing::Test {
protected:
    // use_ipc_folder runs before any enabled call, because the IPC options must be set while no
    // client runs.
    ConsumerRulesTest() {
        use_ipc_folder(dir.path());
        consumer->on_media_cleared = [this] { cleared.increment(); };
        consumer->on_connected = [this] { connected.increment(); };
        consumer->proxy_handler(std::make_shared<FakeProxyHandler>()); // a program with the content proxy
    }

    // Disables the consumer before the members are destroyed; members go in reverse declaration
    // order, so the consumer is released before the server and the folder it used.
    ~ConsumerRulesTest() override { consumer->disabled(); }

    // The options are rebuilt from test_options on every call, so only what `change` sets differs
    // from the defaults.
    void configure(const std::function<void(Settings&)>& change) {
        auto options = test_options();
        change(options.settings);
        definitions::consumers::set_discord_presence_options(*consumer, std::move(options));
    }

    // Waits until on_connected has fired once; tests that select items need this first.
    void connect() {
        consumer->enabled();
        ASSERT_TRUE(connected.wait_for(1));
    }

    // The media is copied into a new mutable Media, so the shared const candidates are never
    // amended; the player is looked up in the catalogue by the item's source.
    std::shared_ptr<pipeline::PipelineMedia> element(std::shared_ptr<const Media> media) const {
        auto player = players->is_well_known(*media->source);
        return std::make_shared<pipeline::PipelineMedia>(origin, std::make_shared<Media>(*media),
                                                         std::move(player));
    }

    // Offers the candidates in the given order and returns what the consumer selected.
    std::vector<AmenderSelectionInfo> offer(const std::vector<std::shared_ptr<const Media>>& candidates) {
        // Each selector's callback appends to `selected`, so the result lists the selections in
        // the order the consumer made them.
        std::vector<AmenderSelectionInfo> selected;
        std::vector<pipeline::PipelineElementSelector> selectors;
        for (const auto& media : candidates) {
            selectors.emplace_back(element(media), [&selected](AmenderSelectionInfo info) {
                selected.push_back(std::move(info));
            });
        }
        consumer->media(selectors);
        return selected;
    }

    // Members are initialized in declaration order: the folder exists before the server opens its
    // socket inside it, and the catalogue exists before the consumer is given it.
    test::TempDir dir;
    test::FakeDiscordServer server{dir / "discord-ipc-0"};
    std::shared_ptr<PlayerManager> players = make_players();
    std::shared_ptr<DiscordPresence> consumer =
        std::make_shared<DiscordPresence>(default_id, players, fast_timing());
    std::shared_ptr<test::pipeline::FakeOrigin> origin = std::make_shared<test::pipeline::FakeOrigin>();
    test::Counter cleared;
    test::Counter connected;
};

// Built with only a default id, the consumer also uses that id for podcasts until options are set.
TEST_F(ConsumerRulesTest, StartsWithItsOwnApplicationAndNeverSwitchesToAnEmptyOne) {
    EXPECT_EQ(consumer->options().default_application_id, default_id);
    EXPECT_EQ(consumer->options().podcast_application_id, default_id);

    // Ids that the options' rules emptied, and a catalogue entry without an application of its own
    // (mpv), fall back instead of leaving Discord without an application.
    configure([](Settings& s) {
        s.presence.profile_display_type = Settings::ProfileStatusDisplayType::PlayerName;
        s.player_settings.spotify_always_use_podcast_activity_name = true;
    });
    auto options = consumer->options();
    // "12a" is not decimal and is stored as empty, and so is the empty podcast id.
    options.default_application_id = "12a";
    options.podcast_application_id = "";
    definitions::consumers::set_discord_presence_options(*consumer, std::move(options));
    EXPECT_EQ(consumer->options().default_application_id, "");
    // Even with both stored ids empty, the consumer falls back to the id it was built with rather
    // than using an empty one.
    EXPECT_EQ(consumer->application_id_for_media(*make_media("T")), default_id);
    EXPECT_EQ(consumer->application_id_for_media(*make_media("T", "io.mpv")), default_id);
    // A podcast item of the spotify entry, with the podcast-name setting on, would take the
    // podcast id; that id is empty here, so this case falls back as well.
    EXPECT_EQ(consumer->application_id_for_media(*podcast(make_media("T", "com.spotify.client"))),
              default_id);
}

// Each case sets both ids and the clear delay directly, without configure, and checks what the
// options then hold.
TEST_F(ConsumerRulesTest, StoresOnlyDecimalIdsAndNoNegativeDelay) {
    struct Case {
        std::string id;
        std::string stored;
        std::chrono::milliseconds delay;
        std::chrono::milliseconds stored_delay;
    };
    const Case cases[] = {
        {"0123456789", "0123456789", std::chrono::milliseconds(2500), std::chrono::milliseconds(2500)},
        {"12a", "", std::chrono::milliseconds(-5), std::chrono::milliseconds(0)},
        {"12 ", "", std::chrono::milliseconds(0), std::chrono::milliseconds(0)},
        // Digits of other scripts are no decimal digits here: every byte from 0x80 up is refused.
        {"12\xd9\xa1", "", std::chrono::milliseconds(-1), std::chrono::milliseconds(0)},
        {"\xef\xbc\x91", "", std::chrono::milliseconds(1), std::chrono::milliseconds(1)},
        {"", "", std::chrono::milliseconds(0), std::chrono::milliseconds(0)},
    };
    for (const auto& c : cases) {
        auto options = test_options(c.delay);
        options.default_application_id = c.id;
        options.podcast_application_id = c.id;
        definitions::consumers::set_discord_presence_options(*consumer, std::move(options));
        EXPECT_EQ(consumer->options().default_application_id, c.stored) << c.id;
        EXPECT_EQ(consumer->options().podcast_application_id, c.stored) << c.id;
        EXPECT_EQ(consumer->options().clear_delay, c.stored_delay) << c.id;
    }
}

// With PlayerName the item uses its player's application and otherwise the default. With MediaType
// it uses the podcast id for podcasts and podcast players, such as the pocket-casts entry, and the
// default otherwise. With None it uses the default.
TEST_F(ConsumerRulesTest, ChoosesTheApplicationPerItem) {
    using Profile = Settings::ProfileStatusDisplayType;
    struct Case {
        const char* name;
        std::function<void(Settings&)> settings;
        std::shared_ptr<const Media> media;
        std::string expected;
    };
    const auto profile = [](Profile mode) {
        return [mode](Settings& s) { s.presence.profile_display_type = mode; };
    };
    const Case cases[] = {
        {"unknown player", profile(Profile::PlayerName), make_media("T"), default_id},
        {"player name: the player's application", profile(Profile::PlayerName),
         make_media("T", "org.videolan.vlc"), vlc_id},
        {"player name: a catalogue entry without one keeps the default", profile(Profile::PlayerName),
         make_media("T", "io.mpv"), default_id},
        {"player name: the player it stands for",
         [](Settings& s) {
             s.presence.profile_display_type = Profile::PlayerName;
             // Maps the browser to youtube-music, so the browser's item is shown under that
             // entry's application id.
             s.player_settings.player_mapping["browser"] = "youtube-music";
         },
         make_media("T", "org.example.browser"), youtube_music_id},
        {"media type: music", profile(Profile::MediaType), make_media("T", "org.videolan.vlc"), default_id},
        {"media type: podcast", profile(Profile::MediaType), podcast(make_media("T", "org.videolan.vlc")),
         podcast_id},
        {"media type: a podcast player plays podcasts", profile(Profile::MediaType),
         make_media("T", "au.com.shiftyjelly.PocketCasts"), podcast_id},
        {"no profile", profile(Profile::None), make_media("T", "org.videolan.vlc"), default_id},
        {"the player's own profile wins",
         [](Settings& s) {
             s.presence.profile_display_type = Profile::PlayerName;
             // The per-player profile None beats the global PlayerName, so the vlc item falls back
             // to the default id.
             s.player_overrides.well_known["vlc"].profile_display_type = Profile::None;
         },
         make_media("T", "org.videolan.vlc"), default_id},
        {"spotify podcasts under the podcast application",
         [](Settings& s) {
             s.presence.profile_display_type = Profile::PlayerName;
             // This setting moves only podcast items of the spotify entry to the podcast id; music
             // keeps the entry's own id, as the next case checks.
             s.player_settings.spotify_always_use_podcast_activity_name = true;
         },
         podcast(make_media("T", "com.spotify.client")), podcast_id},
        {"spotify music stays under spotify",
         [](Settings& s) {
             s.presence.profile_display_type = Profile::PlayerName;
             s.player_settings.spotify_always_use_podcast_activity_name = true;
         },
         make_media("T", "com.spotify.client"), spotify_id},
    };
    for (const auto& c : cases) {
        configure(c.settings);
        EXPECT_EQ(consumer->application_id_for_media(*c.media), c.expected) << c.name;
    }
}

// A user-supplied id replaces both the default id and the podcast id, but under PlayerName a
// catalogue entry's own application still wins.
TEST_F(ConsumerRulesTest, TheUsersOwnApplicationStandsInForOursEverywhere) {
    using Profile = Settings::ProfileStatusDisplayType;
    const std::string custom = "4000000000000000004";
    struct Case {
        const char* name;
        Profile profile;
        std::shared_ptr<const Media> media;
        std::string expected;
    };
    const Case cases[] = {
        {"unknown player", Profile::PlayerName, make_media("T"), custom},
        {"a catalogue entry without an application", Profile::PlayerName, make_media("T", "io.mpv"), custom},
        {"a catalogue entry with its own application", Profile::PlayerName,
         make_media("T", "org.videolan.vlc"), vlc_id},
        {"media type: music", Profile::MediaType, make_media("T", "org.videolan.vlc"), custom},
        {"media type: podcast", Profile::MediaType, podcast(make_media("T", "org.videolan.vlc")), custom},
        {"spotify podcasts", Profile::PlayerName, podcast(make_media("T", "com.spotify.client")), custom},
        {"no profile", Profile::None, make_media("T", "org.videolan.vlc"), custom},
    };
    for (const auto& c : cases) {
        configure([&](Settings& s) {
            s.presence.profile_display_type = c.profile;
            s.player_settings.spotify_always_use_podcast_activity_name = true;
            // Each case sets the custom id again, because configure starts fresh every time.
            s.default_discord_application_id.emplace(custom);
        });
        EXPECT_EQ(consumer->application_id_for_media(*c.media), c.expected) << c.name;
    }
    // One that Discord cannot accept changes nothing.
    configure([](Settings& s) { s.default_discord_application_id.emplace("my app"); });
    EXPECT_EQ(consumer->application_id_for_media(*make_media("T")), default_id);
}

// Without connect, the consumer selects no candidate and reports no clear.
TEST_F(ConsumerRulesTest, SelectsNothingAndClearsNothingWhileDiscordIsAway) {
    configure([](Settings&) {});
    EXPECT_TRUE(offer({make_media("T")}).empty());
    EXPECT_EQ(cleared.value(), 0);
}

TEST_F(ConsumerRulesTest, ChoosesTheItemAndItsAmenders) {
    // Stands for a selection that carries no amender id.
    constexpr int plain = -1;
    struct Case {
        const char* name;
        std::function<void(Settings&)> settings;
        std::vector<std::shared_ptr<const Media>> candidates;
        std::vector<int> expected; // amender ids in selection order; empty with `clears`
        bool clears = false;
    };
    const auto none = [](Settings&) {};
    const auto paused_shown = [](Settings& s) { s.presence.show_paused_media = true; };
    // The apple-music item selects amenders 2 then 3; tidal, deezer and spotify get 0, 1 and 4;
    // players without a music service get 5, named in the cases as the image proxy.
    const Case cases[] = {
        {"no candidate", none, {}, {}, true},
        {"a player without a music service: the image proxy", none, {make_media("T")}, {plain, 5}},
        {"a paused item", none, {make_media("T", "org.videolan.vlc", false)}, {}, true},
        {"a paused item shown by its player's override",
         [](Settings& s) { s.player_overrides.well_known["vlc"].show_paused_media = true; },
         {make_media("T", "org.videolan.vlc", false)},
         {plain, 5}},
        {"a paused item hidden by its player's override",
         [](Settings& s) {
             // The player's override set to off beats the global setting set to on, so the paused
             // item is hidden and the presence is cleared.
             s.presence.show_paused_media = true;
             s.player_overrides.well_known["vlc"].show_paused_media = false;
         },
         {make_media("T", "org.videolan.vlc", false)},
         {},
         true},
        {"a paused item of an unknown player",
         paused_shown,
         {make_media("T", "org.example.x", false)},
         {plain, 5}},
        {"spotify music while only podcasts are shown",
         [](Settings& s) { s.player_settings.spotify_only_show_podcasts = true; },
         {make_media("T", "com.spotify.client"), make_media("U", "org.videolan.vlc")},
         {},
         true},
        {"a spotify podcast while podcasts are hidden",
         [](Settings& s) { s.player_settings.spotify_never_show_podcasts = true; },
         {podcast(make_media("T", "com.spotify.client"))},
         {},
         true},
        {"no song information: no amender",
         [](Settings& s) { s.presence.show_no_song_information = true; },
         {make_media("T", "com.apple.Music")},
         {plain}},
        {"apple music: iTunes before the catalogue",
         none,
         {make_media("T", "com.apple.Music")},
         {plain, 2, 3}},
        {"tidal", none, {make_media("T", "com.tidal.desktop")}, {plain, 0}},
        {"deezer", none, {make_media("T", "com.deezer.deezer-desktop")}, {plain, 1}},
        {"spotify", none, {make_media("T", "com.spotify.client")}, {plain, 4}},
    };
    // Connects before the loop, because the consumer selects nothing while disconnected.
    connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.settings);
        // The counter runs across all cases, so each case compares the difference: exactly one
        // clear where `clears` is set, and none otherwise.
        const int cleared_before = cleared.value();
        const auto selected = offer(c.candidates);
        EXPECT_EQ(cleared.value() - cleared_before, c.clears ? 1 : 0);
        std::vector<int> ids;
        for (const auto& info : selected) {
            // A selection without an amender id is recorded as -1.
            ids.push_back(info.amender_id ? static_cast<int>(*info.amender_id) : plain);
            // Music-service amenders are followed up; the plain selection and the proxy are not.
            const bool music_service = info.amender_id && *info.amender_id < 5;
            EXPECT_EQ(static_cast<bool>(info.after_amender), music_service);
        }
        EXPECT_EQ(ids, c.expected);
    }
}

// After the apple-music item's amender 2, the follow-up depends on the animated cover's format. No
// animated cover or Unspecified gives the proxy 5, Mp4 or M3u8 gives the converter 6, and a GIF
// gives nothing.
TEST_F(ConsumerRulesTest, FollowsAMusicServiceWithTheConverterOrTheProxy) {
    struct Case {
        std::optional<MediaCoverFormat> animated;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {std::nullopt, {5}},           {MediaCoverFormat::Unspecified, {5}}, {MediaCoverFormat::Mp4, {6}},
        {MediaCoverFormat::M3u8, {6}}, {MediaCoverFormat::Gif, {}},
    };
    configure([](Settings&) {});
    connect();
    const auto selected = offer({make_media("T", "com.apple.Music")});
    // The plain selection plus amenders 2 and 3; selected[1] is amender 2, whose follow-up this
    // test exercises.
    ASSERT_EQ(selected.size(), 3u);
    for (const auto& c : cases) {
        auto media = make_media("T", "com.apple.Music");
        if (c.animated) {
            media->animated_cover_url = MediaCoverUrl("https://covers.example/a", std::nullopt, *c.animated);
        }
        std::vector<int> ids;
        pipeline::PostAmenderSelector next(2, true, element(media), [&ids](AmenderSelectionInfo info) {
            // 99 marks a follow-up selection without an amender id; no expectation contains it.
            ids.push_back(static_cast<int>(info.amender_id.value_or(99)));
            // A follow-up selection carries no further follow-up of its own.
            EXPECT_FALSE(info.after_amender);
        });
        selected[1].after_amender(next);
        // The failure message shows the format's numeric value, or -1 when there is no animated
        // cover.
        EXPECT_EQ(ids, c.expected) << (c.animated ? static_cast<int>(*c.animated) : -1);
    }
}

TEST_F(ConsumerRulesTest, NamesTheAttributesWhoseChangeCounts) {
    using A = MediaComparisonAttribute;
    // These seven attributes are compared in every case; the cases add extras that depend on the
    // settings and on the item.
    const std::vector<A> always{
        A::Title, A::Artist, A::AdditionalArtists, A::Playing, A::CoverUrl, A::AnimatedCoverUrl, A::Url};
    struct Case {
        const char* name;
        std::function<void(Settings&)> settings;
        std::function<void(Media&)> media;
        std::vector<A> extra;
    };
    // Turns off every setting that adds an attribute, so each case adds only what it enables.
    const auto plain_settings = [](Settings& s) {
        s.presence.show_playback_duration = false;
        s.presence.show_album_name = false;
        s.presence.activity_type = Settings::ActivityType::Playing;
    };
    const auto with_cover = [](Media& m) { m.cover_url = MediaCoverUrl("https://covers.example/c.jpg"); };
    const Case cases[] = {
        {"without a cover URL the picture counts", plain_settings, [](Media&) {}, {A::CoverImage}},
        {"a cover URL replaces the picture", plain_settings, with_cover, {}},
        {"unless the picture is preferred to it",
         plain_settings,
         [](Media& m) {
             m.cover_url = MediaCoverUrl("https://covers.example/c.jpg");
             // A guessed cover URL brings the picture back into the comparison.
             m.cover_url_guessed = true;
         },
         {A::CoverImage}},
        {"the position of playing media",
         [&](Settings& s) {
             plain_settings(s);
             s.presence.show_playback_duration = true;
         },
         with_cover,
         {A::Position}},
        {"never the position of paused media",
         [&](Settings& s) {
             plain_settings(s);
             s.presence.show_playback_duration = true;
         },
         [](Media& m) {
             m.cover_url = MediaCoverUrl("https://covers.example/c.jpg");
             // The item is paused, so its position is not compared even though the duration is
             // shown.
             m.playback.playing = false;
         },
         {}},
        {"the album when it is shown",
         [&](Settings& s) {
             plain_settings(s);
             s.presence.show_album_name = true;
         },
         with_cover,
         {A::Album}},
        {"the duration while listening",
         [&](Settings& s) {
             plain_settings(s);
             // Listening and Watching add the duration; the base Playing type does not.
             s.presence.activity_type = Settings::ActivityType::Listening;
         },
         with_cover,
         {A::Duration}},
        {"the duration while watching",
         [&](Settings& s) {
             plain_settings(s);
             s.presence.activity_type = Settings::ActivityType::Watching;
         },
         with_cover,
         {A::Duration}},
    };
    for (const auto& c : cases) {
        configure(c.settings);
        auto media = make_media("T");
        c.media(*media);
        pipeline::PipelineAttributesSelector selector;
        // The consumer fills the selector with the attributes it compares; the expectation builds
        // the same set of enum values cast to size_t.
        consumer->attributes(*element(media), selector);
        std::unordered_set<std::size_t> expected;
        for (const auto attribute : always) {
            expected.insert(static_cast<std::size_t>(attribute));
        }
        for (const auto attribute : c.extra) {
            expected.insert(static_cast<std::size_t>(attribute));
        }
        EXPECT_EQ(selector.attributes(), expected) << c.name;
    }

    pipeline::HookSet declared;
    consumer->amenders(declared);
    // The consumer declares all seven amender ids, 0 through 6, that the tests above select.
    EXPECT_EQ(declared.ids(), (std::unordered_set<std::size_t>{0, 1, 2, 3, 4, 5, 6}));
}

} // namespace
