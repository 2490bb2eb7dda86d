/*
 * Tests the player registry, which maps player identifiers and media sources to catalogue entries.
 * A fresh fixture registers four entries before each test, and the two found helpers reduce a
 * lookup result to the entry id or "-". The tests cover identifier and source lookups, lookup by
 * id, clear and refill, listing order and in-place modification. One test reads concurrently while
 * the catalogue is rebuilt. The last two tests check the number a catalogue id yields with its
 * text round trip, and image URLs built from the live server base URL.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "media/assets.h"
#include "media/player_manager.h"
#include "media/service_endpoints.h"

namespace {

using media::MediaPlayer;
using media::MediaPlayerIdentifier;
using media::MediaSource;

// Short aliases for the two interfaces that most entries are registered under.
constexpr auto mac = MediaInterface::MacMediaRemote;
constexpr auto web = MediaInterface::WebDomain;

// The name is derived from the id, so a fetched entry can be checked against the one stored: for
// id "x" the name is "Name of x".
PlayerInfo entry(std::string id, std::vector<MediaPlayerIdentifier> identifiers) {
    PlayerInfo info;
    info.id = std::move(id);
    info.name = "Name of " + info.id;
    info.identifiers = std::move(identifiers);
    return info;
}

class PlayerManagerTest : public ::testing::Test {
protected:
    // Registration order matters, because the third and fourth entries share an identifier and the
    // lookup test expects the earlier one to win. ASSERT stops the test if any add is refused.
    void SetUp() override {
        ASSERT_TRUE(
            registry.add_player(entry("spotify", {{mac, "com.spotify.client"}, {web, "open.spotify.com"}})));
        ASSERT_TRUE(registry.add_player(entry("winamp", {{MediaInterface::WinWinRT, "winamp.exe"}})));
        ASSERT_TRUE(registry.add_player(entry("apple-music", {{mac, "com.apple.Music"}})));
        ASSERT_TRUE(
            registry.add_player(entry("music-clone", {{mac, "com.apple.Music"}, {mac, "com.clone"}})));
    }

    // "-" stands for no match, so each expectation is a one-line string comparison.
    std::string found(const MediaPlayerIdentifier& identifier) const {
        const auto info = registry.is_well_known(identifier);
        return info ? std::string(info->id) : "-";
    }

    std::string found(const MediaSource& source) const {
        const auto info = registry.is_well_known(source);
        return info ? std::string(info->id) : "-";
    }

    PlayerManager registry;
};

TEST_F(PlayerManagerTest, LookupByIdentifierKnowsOnlyThisPlatformAndWebsites) {
    EXPECT_EQ(found({mac, "com.spotify.client"}), "spotify");
    // A third field on the identifier does not stop the match on interface and id.
    EXPECT_EQ(found({mac, "com.spotify.client", "detail"}), "spotify");
    EXPECT_EQ(found({web, "open.spotify.com"}), "spotify");
    // An entry registered only under the WinRT interface is not found. A known id under the MPRIS
    // interface is not found either.
    EXPECT_EQ(found({MediaInterface::WinWinRT, "winamp.exe"}), "-");
    EXPECT_EQ(found({MediaInterface::LinMpris, "com.spotify.client"}), "-");
    EXPECT_EQ(found({mac, "com.apple.Music"}), "apple-music"); // the first registered entry wins
    // The clone entry still owns its second identifier, even though its first identifier was
    // already taken.
    EXPECT_EQ(found({mac, "com.clone"}), "music-clone");
    EXPECT_EQ(found({mac, "unknown"}), "-");
}

TEST_F(PlayerManagerTest, LookupBySource) {
    const MediaPlayer unknown(web, "unknown.example");
    const MediaPlayer spotify(mac, "com.spotify.client");
    const MediaPlayer spotify_web(web, "open.spotify.com");
    const MediaPlayer music(mac, "com.apple.Music");

    EXPECT_EQ(found(MediaSource(spotify)), "spotify");
    EXPECT_EQ(found(MediaSource(unknown)), "-");
    // With no selection, players are tried in order, so the unknown web domain is skipped and the
    // second player decides.
    EXPECT_EQ(found(MediaSource({unknown, spotify})), "spotify"); // player by player
    EXPECT_EQ(found(MediaSource({music, spotify_web})), "apple-music");

    MediaSource selected({music, spotify_web});
    // A valid selected index is tried first, so index 1 resolves the web player's entry ahead of
    // player 0.
    selected.selected = 1;
    EXPECT_EQ(found(selected), "spotify");
    selected.selected = 7; // out of range: the first player
    EXPECT_EQ(found(selected), "apple-music");

    MediaSource selected_unknown({unknown, music});
    // The selected player is unknown, so lookup falls back to the remaining players in their
    // order.
    selected_unknown.selected = 0;
    EXPECT_EQ(found(selected_unknown), "apple-music"); // then the others in order
}

TEST_F(PlayerManagerTest, LookupByIdAndReplacement) {
    // A duplicate id is refused as a whole: its new identifier is not registered and the stored
    // entry is kept.
    EXPECT_FALSE(registry.add_player(entry("spotify", {{mac, "other"}})));
    EXPECT_EQ(found({mac, "other"}), "-");
    ASSERT_TRUE(registry.get_player("spotify"));
    EXPECT_EQ(registry.get_player("spotify")->name, "Name of spotify");
    EXPECT_FALSE(registry.get_player("tidal"));

    // The handle is taken before clear, to show that entries outlive their removal from the
    // registry.
    const auto held = registry.get_player("apple-music");
    // Clear empties id lookup, identifier lookup and the listing together.
    registry.clear();
    EXPECT_FALSE(registry.get_player("spotify"));
    EXPECT_EQ(found({mac, "com.spotify.client"}), "-");
    EXPECT_TRUE(registry.players().empty());
    EXPECT_EQ(held->id, "apple-music"); // handed-out entries stay alive

    // After clear, registration works again and the registry holds only the new entry.
    ASSERT_TRUE(registry.add_player(entry("tidal", {{mac, "com.tidal.desktop"}})));
    EXPECT_EQ(registry.get_player("tidal")->id, "tidal");
    EXPECT_EQ(found({mac, "com.tidal.desktop"}), "tidal");
    ASSERT_EQ(registry.players().size(), 1u);
}

TEST_F(PlayerManagerTest, PlayersInRegistrationOrderAndModify) {
    std::vector<std::string> ids;
    for (const auto& p : registry.players()) {
        ids.push_back(p->id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"spotify", "winamp", "apple-music", "music-clone"}));

    const auto spotify = registry.get_player("spotify");
    // The callback edits the stored object, so the handle fetched beforehand sees the new detected
    // name too.
    registry.modify_player(spotify, [](PlayerInfo& info) { info.detected_name = "Spotify"; });
    EXPECT_EQ(registry.get_player("spotify")->detected_name, "Spotify");
    EXPECT_EQ(spotify->detected_name, "Spotify"); // the stored entry itself changed
    // A null entry is ignored, so the callback must never run.
    registry.modify_player(nullptr, [](PlayerInfo&) { FAIL(); });
    // An empty std::function is still invoked, which throws bad_function_call.
    EXPECT_THROW(registry.modify_player(spotify, {}), std::bad_function_call);
}

// Each id is paired with the number its call operator is expected to return. Unknown and empty ids
// both give 0.
TEST(PlayerInfo, WellKnownNumbers) {
    const std::pair<const char*, std::uint32_t> table[] = {
        {"tidal", 1},         {"spotify", 3}, {"deezer", 7}, {"apple-music", 8},
        {"pocket-casts", 21}, {"itunes", 0},  {"", 0},
    };
    for (const auto& [id, number] : table) {
        PlayerInfo info;
        info.id = id;
        EXPECT_EQ(info.id(), number) << id;
    }

    // The catalogue id reads and writes as plain text.
    PlayerInfo info;
    // get_to writes the JSON string straight into the id field, so the id type converts from JSON
    // text.
    nlohmann::json::parse(R"({"id": "apple-music"})").at("id").get_to(info.id);
    EXPECT_EQ(info.id, "apple-music");
    // fmt and nlohmann both render the id as its text, while calling it still yields the number.
    EXPECT_EQ(fmt::format("{}", info.id), "apple-music");
    EXPECT_EQ(nlohmann::json(info.id), "apple-music");
    EXPECT_EQ(info.id(), 8u);
}

// Four readers look up entries while the main thread clears and refills the registry. Every entry
// pairs "p{i}" with "com.p{i}", so any lookup that mixes two entries adds to inconsistent.
TEST(PlayerManager, LookupsStaySoundWhileTheCatalogueIsReplaced) {
    auto registry = std::make_shared<PlayerManager>();
    const int players = 20;
    const auto catalogue = [&] {
        for (int i = 0; i < players; ++i) {
            registry->add_player(entry(fmt::format("p{}", i), {{mac, fmt::format("com.p{}", i)}}));
        }
    };
    catalogue();

    std::atomic<bool> stop{false};
    std::atomic<int> reader_rounds{0};
    std::atomic<int> inconsistent{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&, r] {
            // Adding r makes the readers start on different ids. i cycles over 0 to 19.
            for (int n = 0; !stop.load(); ++n) {
                const int i = (n + r) % players;
                const auto id = fmt::format("p{}", i);
                if (const auto by_identifier =
                        registry->is_well_known(MediaPlayerIdentifier(mac, "com." + id))) {
                    // The bool converts to 0 or 1, so each mismatch adds one.
                    inconsistent += by_identifier->id != id;
                }
                if (const auto by_id = registry->get_player(id)) {
                    inconsistent += by_id->identifiers.front().id != "com." + id;
                    // Modification also races with clear, on a handle the registry may already
                    // have dropped.
                    registry->modify_player(by_id, [](PlayerInfo& p) { p.detected_name = "seen"; });
                }
                for (const auto& p : registry->players()) {
                    // Every listed entry must carry exactly one identifier. An entry seen half
                    // built would count.
                    inconsistent += p->identifiers.size() != 1;
                }
                ++reader_rounds;
            }
        });
    }

    // Replace the catalogue until the readers have done plenty of lookups in between.
    for (int round = 0; round < 200 || reader_rounds.load() < 2000; ++round) {
        registry->clear();
        catalogue();
    }
    stop = true;
    for (auto& t : readers) {
        t.join();
    }
    EXPECT_EQ(inconsistent.load(), 0);
    // After the final refill, all 20 entries are listed and every identifier resolves.
    EXPECT_EQ(registry->players().size(), static_cast<std::size_t>(players));
    for (int i = 0; i < players; ++i) {
        EXPECT_TRUE(registry->is_well_known(MediaPlayerIdentifier(mac, fmt::format("com.p{}", i))));
    }
}

// Points the base URL at a local address, checks the URLs, then restores it. Each image becomes a
// file under "/v3/static/" with "?0" appended, and value 7 is expected to give the same file as
// value 0.
TEST(Assets, PresenceImageUrls) {
    const auto previous = media::live_server_base_url();
    media::set_live_server_base_url("http://127.0.0.1:8080/");

    const std::pair<int, std::string> table[] = {
        {0, "corvala.128.png"}, {1, "playing.128.png"},    {2, "paused.128.png"},
        {3, "cd.128.png"},      {4, "music-note.128.png"}, {7, "corvala.128.png"},
    };
    for (const auto& [value, file] : table) {
        EXPECT_EQ(assets::get_presence_image_url(static_cast<assets::PresenceImage>(value)),
                  "http://127.0.0.1:8080/v3/static/" + file + "?0");
    }
    EXPECT_EQ(OnlineAsset{"x.png"}.url(), "http://127.0.0.1:8080/v3/static/x.png?0");

    media::set_live_server_base_url(previous);
    EXPECT_TRUE(assets::get_presence_image_url(assets::PresenceImage::Logo).starts_with("https://"));
}

} // namespace
