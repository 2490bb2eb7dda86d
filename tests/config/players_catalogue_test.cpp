/*
 * Tests reading the players catalogue and registering its players. read_players_catalogue_file
 * returns a file's text, and read_players_catalogue parses that text into players with
 * identifiers, attributes and icon URLs, throwing on any malformed part. register_players then
 * loads the result into a PlayerManager. Helpers build minimal version-3 catalogue texts, so each
 * test varies one member at a time. The tests pin the embedded catalogue's contents and check
 * parsing field by field, icon choice by label, a table of rejected inputs, and how registration
 * treats bad identifiers and repeated ids.
 */
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/players_catalogue.h"
#include "media/player_manager.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "test_players.h"
#include "util/exception.h"

namespace {

using testing::HasSubstr;

std::string embedded_catalogue_path() {
    // Resolved against test::source_dir, so the test reads the copy kept in the source tree.
    return (test::source_dir() / "resources/players/players.min.json").string();
}

// A catalogue with the given players (JSON texts) and icons object.
std::string catalogue_text(const std::string& players, const std::string& icons = "{}") {
    // players is spliced in as is, so callers join several entries with commas themselves; an
    // empty string yields an empty array.
    return R"({"version": 3, "players": [)" + players + R"(], "icons": )" + icons + "}";
}

// Every entry gets pure true, service false and application id 123. more is pasted after sources
// inside the object, so it must begin with a comma.
std::string player(const std::string& id,
                   const std::string& sources = R"({"mac_mediaremote": ["com.example"]})",
                   const std::string& more = "") {
    return R"({"id": ")" + id + R"(", "name": "Name of )" + id +
           R"(", "attributes": {"pure": true, "service": false}, "extra": {"discord_application_id": "123"},)"
           R"( "sources": )" +
           sources + more + "}";
}

// Pins the embedded catalogue: the exact player ids in order, the attributes of each player with a
// macOS source, the per-player icon rules and the lookups a registry built from it answers.
TEST(PlayersCatalogue, EmbeddedCopyHoldsTheCataloguePlayers) {
    const auto text = read_players_catalogue_file(embedded_catalogue_path());
    const auto json = nlohmann::json::parse(text);
    // The embedded copy must be flagged as the latest one.
    EXPECT_EQ(json.at("latest"), true);
    const auto catalogue = read_players_catalogue(text);

    std::vector<std::string> ids;
    for (const auto& p : catalogue.players) {
        ids.push_back(p.id);
    }
    // Compared as a vector, so the reader must keep the catalogue's order as well as its contents;
    // adding, removing or reordering a player in the file means editing this list.
    const std::vector<std::string> expected_ids{"aimp",
                                                "amazon-music",
                                                "amberol",
                                                "ampcast",
                                                "apple-books",
                                                "apple-music",
                                                "apple-podcasts",
                                                "audacious",
                                                "bandcamp",
                                                "cider",
                                                "clementine",
                                                "cmus",
                                                "cog",
                                                "daftcloud",
                                                "deezer",
                                                "dopamine",
                                                "doppler",
                                                "elisa",
                                                "emby",
                                                "foobar2000",
                                                "fooyin",
                                                "g4music",
                                                "gnome-lollypop",
                                                "gnome-music",
                                                "harmonoid",
                                                "harmony",
                                                "itunes",
                                                "jellyfin",
                                                "jiosaavn",
                                                "kde-connect",
                                                "kew",
                                                "mediamonkey",
                                                "melon",
                                                "miniradioplayer",
                                                "moosync",
                                                "mpc-hc",
                                                "mpv",
                                                "musicbee",
                                                "musicer",
                                                "namida",
                                                "netease-cloud-music",
                                                "netease-cloud-music-zh-placeholder",
                                                "next-player",
                                                "nora",
                                                "pandora",
                                                "plex",
                                                "plexamp",
                                                "pocket-casts",
                                                "podurama",
                                                "potplayer",
                                                "qobuz",
                                                "qq-music",
                                                "qq-music-zh-placeholder",
                                                "quodlibet",
                                                "reamp",
                                                "recordbox",
                                                "roon",
                                                "saturn",
                                                "screenbox",
                                                "sonixd",
                                                "soundcloud",
                                                "spotify",
                                                "spotube",
                                                "strawberry",
                                                "stream-music",
                                                "submariner",
                                                "supersonic",
                                                "tauon",
                                                "tidal",
                                                "vlc",
                                                "wacup",
                                                "winamp",
                                                "windows-media-player",
                                                "windows-subsystem-for-android",
                                                "wora",
                                                "yandex-music",
                                                "yesplaymusic",
                                                "youtube",
                                                "youtube-music"};
    EXPECT_EQ(ids, expected_ids);
    // Number of entries in the icons map, which is keyed by player id.
    EXPECT_EQ(catalogue.icons.size(), 77u);

    // Expected attributes for each player with a mac_mediaremote source; with the size check after
    // the loop, this table must match that set exactly.
    struct MacPlayer {
        const char* id;
        bool pure;
        bool service;
        std::vector<std::string> represents;
    };
    const std::vector<MacPlayer> mac_players{{"amazon-music", true, true, {}},
                                             {"apple-books", true, true, {}},
                                             {"apple-music", true, true, {}},
                                             {"apple-podcasts", true, true, {}},
                                             {"cider", true, false, {"apple-music"}},
                                             {"cog", true, false, {}},
                                             {"daftcloud", true, false, {"soundcloud"}},
                                             {"deezer", true, true, {}},
                                             {"dopamine", true, false, {}},
                                             {"doppler", true, false, {}},
                                             {"foobar2000", true, false, {}},
                                             {"moosync", true, false, {}},
                                             {"mpv", false, false, {}},
                                             {"musicer", true, false, {}},
                                             {"plex", false, false, {}},
                                             {"plexamp", true, false, {"plex"}},
                                             {"pocket-casts", true, true, {}},
                                             {"reamp", true, false, {}},
                                             {"roon", true, false, {}},
                                             {"spotify", true, true, {}},
                                             {"submariner", true, false, {}},
                                             {"tidal", true, true, {}},
                                             {"vlc", false, false, {}},
                                             {"youtube-music", true, true, {}}};
    std::vector<std::string> with_mac;
    int with_web = 0;
    int with_represents = 0;
    const std::set<std::string> known(ids.begin(), ids.end());
    for (const auto& p : catalogue.players) {
        SCOPED_TRACE(p.id);
        // No placeholder that a real Discord client would refuse: the default application stands in.
        EXPECT_EQ(p.discord_application_id, "");
        // True when any of the player's identifiers uses the given interface.
        const auto has = [&](MediaInterface interface) {
            return std::any_of(p.identifiers.begin(), p.identifiers.end(),
                               [&](const auto& identifier) { return identifier.interface == interface; });
        };
        // An identifier with no interface makes register_players fail, as a later test shows.
        EXPECT_FALSE(has(MediaInterface::None));
        if (has(MediaInterface::MacMediaRemote)) {
            with_mac.push_back(p.id);
            const auto it = std::find_if(mac_players.begin(), mac_players.end(),
                                         [&](const auto& m) { return m.id == p.id; });
            // A mac player missing from the table fails here, naming the player through the trace,
            // rather than only at the size check.
            ASSERT_NE(it, mac_players.end());
            EXPECT_EQ(p.pure, it->pure);
            EXPECT_EQ(p.service, it->service);
            EXPECT_EQ(p.represents, it->represents);
        }
        // Counted rather than listed: 21 players have a web domain and 9 represent another player.
        with_web += has(MediaInterface::WebDomain) ? 1 : 0;
        with_represents += p.represents.empty() ? 0 : 1;
        // Each represents target must name a player in the same catalogue.
        for (const auto& represented : p.represents) {
            EXPECT_TRUE(known.contains(represented)) << represented;
        }
        // A player with icons must have exactly four icon entries and a tray md5 of 32 lowercase
        // hex digits, and all three URLs must have been filled.
        if (catalogue.icons.contains(p.id)) {
            EXPECT_EQ(catalogue.icons.at(p.id).size(), 4u);
            ASSERT_TRUE(p.tray_menu_icon_md5.has_value());
            EXPECT_THAT(*p.tray_menu_icon_md5, testing::MatchesRegex("[0-9a-f]{32}"));
            EXPECT_TRUE(p.tray_menu_icon_url && p.discord_large_image_url && p.discord_small_image_url);
        }
    }
    // Together with the table lookup above, equal sizes mean the mac players and the table are the
    // same set.
    EXPECT_EQ(with_mac.size(), mac_players.size());
    EXPECT_EQ(with_web, 21);
    EXPECT_EQ(with_represents, 9);

    PlayerManager registry;
    // Registration succeeds and each of the 79 catalogue players is registered once.
    EXPECT_TRUE(register_players(registry, catalogue));
    EXPECT_EQ(registry.players().size(), 79u);
    // Samples macOS bundle ids that must resolve to their catalogue id.
    for (const auto& [bundle, id] :
         std::vector<std::pair<std::string, std::string>>{{"com.spotify.client", "spotify"},
                                                          {"com.apple.Music", "apple-music"},
                                                          {"com.tidal.desktop", "tidal"},
                                                          {"org.videolan.vlc", "vlc"},
                                                          {"io.mpv", "mpv"}}) {
        const auto entry =
            registry.is_well_known(media::MediaPlayerIdentifier(MediaInterface::MacMediaRemote, bundle));
        ASSERT_NE(entry, nullptr) << bundle;
        EXPECT_EQ(entry->id, id);
    }
    // Web domains resolve the same way, through the WebDomain interface.
    EXPECT_EQ(
        registry.is_well_known(media::MediaPlayerIdentifier(MediaInterface::WebDomain, "open.spotify.com"))
            ->id,
        "spotify");
}

// Checks each field the reader maps: name, both attributes, the application id, identifiers from
// several sources, and represents.
TEST(PlayersCatalogue, EntryReader) {
    // lin_mpris with an empty list adds no identifier, and url, content and extra2 are unknown
    // keys that the reader ignores.
    const auto catalogue = read_players_catalogue(catalogue_text(
        player(
            "a",
            R"({"mac_mediaremote": ["com.a", "com.a.beta"], "web_domain": ["a.example"], "lin_mpris": []})",
            R"(, "represents": ["b"], "url": "https://a.example", "content": ["music"], "extra2": 1)") +
        "," + player("b", "{}")));
    ASSERT_EQ(catalogue.players.size(), 2u);
    const auto& a = catalogue.players[0];
    EXPECT_EQ(a.id, "a");
    EXPECT_EQ(a.name, "Name of a");
    EXPECT_TRUE(a.pure);
    EXPECT_FALSE(a.service);
    EXPECT_EQ(a.discord_application_id, "123");
    // Unordered because identifiers are gathered from several sources.
    EXPECT_THAT(a.identifiers, testing::UnorderedElementsAre(
                                   media::MediaPlayerIdentifier(MediaInterface::MacMediaRemote, "com.a"),
                                   media::MediaPlayerIdentifier(MediaInterface::MacMediaRemote, "com.a.beta"),
                                   media::MediaPlayerIdentifier(MediaInterface::WebDomain, "a.example")));
    // Within one source list order is kept: com.a.beta is found, and the entry before it is com.a.
    const auto beta = std::find(a.identifiers.begin(), a.identifiers.end(),
                                media::MediaPlayerIdentifier(MediaInterface::MacMediaRemote, "com.a.beta"));
    EXPECT_EQ(beta[-1].id, "com.a");
    EXPECT_EQ(a.represents, std::vector<std::string>{"b"});
    // An empty sources object gives no identifiers, and a missing represents gives an empty list.
    EXPECT_TRUE(catalogue.players[1].identifiers.empty());
    EXPECT_TRUE(catalogue.players[1].represents.empty());
}

// Icons attach to players by label, and the first suitable entry for each label wins.
TEST(PlayersCatalogue, IconsAttachByLabel) {
    test::LogCapture log;
    const auto catalogue = read_players_catalogue(catalogue_text(player("a") + "," + player("b"), R"({
        "a": [{"label": "tray-menu", "type": "png", "url": "https://x/a1.png", "md5": "0123"},
              {"label": "discord-large-image", "type": "png", "url": "https://x/large1"},
              {"label": "tray-menu", "type": "ico", "url": "https://x/a2.ico"},
              {"label": "tray-menu", "type": "ico", "url": "https://x/a3.ico", "md5": "ffff"},
              {"label": "discord-large-image", "type": "png", "url": "https://x/large2"},
              {"label": "discord-small-image", "type": "png", "url": "https://x/small"},
              {"label": "logo-128", "type": "png", "url": "https://x/logo"}],
        "nobody": [{"label": "tray-menu", "type": "ico", "url": "https://x/n.ico"}]})"));
    const auto& a = catalogue.players[0];
    // The png tray entry is rejected, so the first ico entry, a2, is taken; a3 comes later and is
    // ignored.
    EXPECT_EQ(a.tray_menu_icon_url, "https://x/a2.ico");
    // md5 follows the chosen entry, and a2 has none; neither the rejected png's md5 nor a3's is
    // used.
    EXPECT_FALSE(a.tray_menu_icon_md5.has_value());
    // Of the two large images, the first is kept.
    EXPECT_EQ(a.discord_large_image_url, "https://x/large1");
    EXPECT_EQ(a.discord_small_image_url, "https://x/small");
    EXPECT_TRUE(log.contains("ERROR Tray menu icon for player a does not have type ICO: png"));
    // Only the png is reported. The ignored a3, the unknown logo-128 label and the icons entry for
    // nobody, which has no player, log nothing.
    EXPECT_EQ(log.count("Tray menu icon"), 1);
    const auto& b = catalogue.players[1];
    // b has no icons entry, so none of its URLs is set.
    EXPECT_FALSE(b.tray_menu_icon_url || b.discord_large_image_url || b.discord_small_image_url);
    // The raw icons map keeps entries as given, including the rejected png and its md5.
    EXPECT_EQ(catalogue.icons.at("a")[0].md5, "0123");
}

// One bad-input row: name becomes the test name suffix, and error is a substring the thrown
// message must contain.
struct BadCatalogue {
    const char* name;
    std::string text;
    const char* error;
};

class PlayersCatalogueBadInput : public testing::TestWithParam<BadCatalogue> {};

// Any std::exception is accepted; only its message is checked, against the row's substring.
TEST_P(PlayersCatalogueBadInput, FailsTheWholeRead) {
    try {
        read_players_catalogue(GetParam().text);
        // Reached only if the read returned instead of throwing.
        FAIL() << "read";
    } catch (const std::exception& e) {
        EXPECT_THAT(e.what(), HasSubstr(GetParam().error));
    }
}

// A complete entry apart from the extra object.
const std::string no_extra =
    R"({"id": "a", "name": "A", "attributes": {"pure": true, "service": false}, "sources": {}})";

// Each row breaks one thing. Most messages come from the JSON library's parse, type and key
// checks, plus the reader's version and id checks. Ids with separators, upper case, empty,
// non-ASCII, NUL or a dot are rejected, and the message quotes the id with JSON escapes.
// ValidThenInvalid shows that one bad later entry fails the whole read.
INSTANTIATE_TEST_SUITE_P(
    Table, PlayersCatalogueBadInput,
    testing::Values(
        BadCatalogue{"NotJson", "players", "parse_error"},
        BadCatalogue{"NulInsideText",
                     catalogue_text(player("a", "{}", std::string(R"(, "url": "x)") + '\0' + "y\"")),
                     "parse_error"},
        BadCatalogue{"RootArray", "[3]", "Missing version field"},
        BadCatalogue{"NoVersion", R"({"players": [], "icons": {}})", "Missing version field"},
        BadCatalogue{"Version2", R"({"version": 2, "players": [], "icons": {}})",
                     "Unexpected version: Got 2, expected 3"},
        BadCatalogue{"VersionText", R"({"version": "3"})", "type must be number, but is string"},
        BadCatalogue{"NoPlayers", R"({"version": 3, "icons": {}})", "type must be array, but is null"},
        BadCatalogue{"NoIcons", R"({"version": 3, "players": []})", "type must be object, but is null"},
        BadCatalogue{"IconsArray", catalogue_text("", "[]"), "type must be object, but is array"},
        BadCatalogue{"PlayerNotObject", catalogue_text("1"), "cannot use at() with number"},
        BadCatalogue{"NoExtra", catalogue_text(no_extra), "key 'extra' not found"},
        BadCatalogue{"NameNumber", catalogue_text(R"({"id": "a", "name": 1})"),
                     "type must be string, but is number"},
        BadCatalogue{
            "PureText",
            catalogue_text(R"({"id": "a", "name": "A", "attributes": {"pure": "y", "service": false}})"),
            "type must be boolean, but is string"},
        BadCatalogue{"SourcesArray", catalogue_text(player("a", "[]")), "type must be object, but is array"},
        BadCatalogue{"SourceIdsText", catalogue_text(player("a", R"({"mac_mediaremote": "com.a"})")),
                     "type must be array, but is string"},
        BadCatalogue{"SourceIdNumber", catalogue_text(player("a", R"({"mac_mediaremote": [1]})")),
                     "type must be string, but is number"},
        BadCatalogue{"RepresentsNull", catalogue_text(player("a", "{}", R"(, "represents": null)")),
                     "type must be array, but is null"},
        BadCatalogue{
            "IconMd5Null",
            catalogue_text(player("a"),
                           R"({"a": [{"label": "tray-menu", "type": "ico", "url": "u", "md5": null}]})"),
            "type must be string, but is null"},
        BadCatalogue{"IconNoUrl",
                     catalogue_text(player("a"), R"({"a": [{"label": "tray-menu", "type": "ico"}]})"),
                     "key 'url' not found"},
        BadCatalogue{"IconListObject", catalogue_text(player("a"), R"({"a": {}})"),
                     "type must be array, but is object"},
        BadCatalogue{"IdWithPathSeparators", catalogue_text(player("../../evil")),
                     "Invalid player id: \"../../evil\""},
        BadCatalogue{"IdUpperCase", catalogue_text(player("Spotify")), "Invalid player id"},
        BadCatalogue{"IdEmpty", catalogue_text(player("")), "Invalid player id"},
        BadCatalogue{"IdNonAscii", catalogue_text(player("spötify")), "Invalid player id: \"sp\\u00f6tify\""},
        BadCatalogue{"IdWithNul", catalogue_text(player("a\\u0000b")), "Invalid player id: \"a\\u0000b\""},
        BadCatalogue{"ValidThenInvalid", catalogue_text(player("good") + "," + player("b.ad")),
                     "Invalid player id"}),
    [](const testing::TestParamInfo<BadCatalogue>& case_info) { return std::string(case_info.param.name); });

// Unknown keys at top level, in a player and in an icon, and an unknown icon label, are all
// accepted.
TEST(PlayersCatalogue, UnknownKeysAreIgnored) {
    const auto text = R"({"version": 3, "$schema": "x", "latest": false, "future": {"a": 1},
        "players": [)" +
                      player("a", R"({"web_domain": ["a.example"]})", R"(, "future": [1, 2])") +
                      R"(], "icons": {"a": [{"label": "new-label", "type": "svg", "url": "u", "size": 4}]}})";
    EXPECT_EQ(read_players_catalogue(text).players.size(), 1u);
}

TEST(PlayersCatalogue, ACatalogueWithAnIdentifierOfNoInterfaceLeavesTheRegistryAsItWas) {
    // broken sits between two valid players, and its unknown source name survives reading, so the
    // failure comes only at registration.
    const auto catalogue = read_players_catalogue(
        catalogue_text(player("first") + "," +
                       player("broken", R"({"mac_mediaremote": ["com.ok"], "amiga_os": ["workbench"]})") +
                       "," + player("after")));
    PlayerManager registry;
    PlayerInfo stale;
    stale.id = "stale";
    registry.add_player(stale);
    test::LogCapture log;
    // register_players returns false, and the registry keeps only its previous player: none of
    // first, broken or after is added.
    EXPECT_FALSE(register_players(registry, catalogue));

    ASSERT_EQ(registry.players().size(), 1u);
    EXPECT_EQ(registry.players()[0]->id, "stale");
    // The error names the offending identifier's id, the player's name and its id.
    EXPECT_TRUE(log.contains("ERROR Player application workbench of player Name of broken (broken) has an "
                             "invalid media interface"));
}

TEST(PlayersCatalogue, RegistrationReplacesTheRegistryAndSkipsRepeatedIds) {
    const auto catalogue = read_players_catalogue(
        catalogue_text(player("first") + "," + player("first", R"({"mac_mediaremote": ["com.dup"]})") + "," +
                       player("after")));
    PlayerManager registry;
    PlayerInfo stale;
    stale.id = "stale";
    registry.add_player(stale);
    test::LogCapture log;
    // On success the previous contents are replaced, and a later entry with an id already
    // registered is skipped whole, with a warning.
    EXPECT_TRUE(register_players(registry, catalogue));

    std::vector<std::string> registered;
    for (const auto& p : registry.players()) {
        registered.push_back(p->id);
    }
    // stale is gone, and the order follows the catalogue.
    EXPECT_THAT(registered, testing::ElementsAre("first", "after"));
    // The skipped duplicate's identifier is not registered either.
    EXPECT_EQ(registry.is_well_known(media::MediaPlayerIdentifier(MediaInterface::MacMediaRemote, "com.dup")),
              nullptr);
    EXPECT_TRUE(
        log.contains("WARNING Attempted to register a player that already exists: Name of first (first)"));
}

// The file reader's text feeds read_players_catalogue, and a missing file throws util::exception
// with this message.
TEST(PlayersCatalogue, FileReader) {
    test::TempDir dir;
    // write returns the path of the new file inside the temporary directory.
    const auto path = dir.write("players.json", catalogue_text(player("a")));
    EXPECT_EQ(read_players_catalogue(read_players_catalogue_file(path.string())).players.size(), 1u);
    EXPECT_THAT([&] { read_players_catalogue_file((dir / "missing.json").string()); },
                testing::ThrowsMessage<util::exception>("could not open players catalogue"));
}

} // namespace
