/*
 * Tests the filters one at a time through Hook::execute on elements built by the shared fixture,
 * so the pipeline's rule about which players a hook applies to is part of every result. Each
 * FilterCase table gives a track, its player's bundle and interface, and whether the filter should
 * keep it. check runs each case under its own trace and log capture. RecordingPolicy stands in for
 * the sharing settings and records every player it is asked about, which shows the order in which
 * DiscordSharingPolicy walks a source's players.
 */
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "definitions/filters/deezer_advertisements.h"
#include "definitions/filters/discord_sharing_policy.h"
#include "definitions/filters/modifier_fixture.h"
#include "definitions/filters/spotify_advertisements.h"
#include "definitions/filters/tidal_bad_media.h"
#include "support/log_capture.h"

namespace {

using namespace test::modifiers;
using namespace definitions::filters;

// The interface defaults to MacMediaRemote; only a case that needs another interface, such as a
// website, passes one.
struct FilterCase {
    FilterCase(const char* name_, std::string bundle_, Track track_, bool kept_,
               MediaInterface interface_ = MediaInterface::MacMediaRemote)
        : name(name_),
          bundle(std::move(bundle_)),
          track(std::move(track_)),
          kept(kept_),
          interface(interface_) {}

    // Used only as the SCOPED_TRACE label, so a failure names its case.
    const char* name;
    std::string bundle;
    Track track;
    // The expected result of execute: true when the filter lets the media through.
    bool kept;
    MediaInterface interface;
};

// Each filter called as the pipeline calls it, through Hook::execute, so that the pipeline's rule of
// which players a hook applies to takes part.
class FilterTest : public ::testing::Test {
protected:
    // Builds a media item and an element carrying the catalogue entry for its bundle, then returns
    // execute's answer, where true means kept.
    bool keeps(::pipeline::Filter& filter, const FilterCase& c) {
        return filter.execute(*make_element(make_media(c.bundle, c.track, c.interface), *players));
    }

    // Runs every case and checks that the filter writes `drop_line` exactly for the dropped ones.
    void check(::pipeline::Filter& filter, const std::vector<FilterCase>& cases,
               const std::string& drop_line = {}) {
        // A fresh LogCapture for each case keeps log counts from adding up across cases.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            test::LogCapture log;
            EXPECT_EQ(keeps(filter, c), c.kept);
            // With an empty drop_line, as for TidalBadMedia, only the keep/drop result is checked.
            // Otherwise the line must be logged once for a dropped case and never for a kept one.
            if (!drop_line.empty()) {
                EXPECT_EQ(log.count(drop_line), c.kept ? 0 : 1);
            }
        }
    }

    std::shared_ptr<PlayerManager> players = make_players();
};

// A placeholder is dropped only when it is the whole title, there is no artist, and the player is
// the catalogue's TIDAL; a different case or a title that merely contains it is kept.
TEST_F(FilterTest, TidalBadMediaDropsPlaceholderTitlesWithoutArtist) {
    TidalBadMedia filter;
    check(filter, {
                      {"service name", tidal_bundle, {"TIDAL"}, false},
                      {"home page with a hyphen-minus", tidal_bundle, {"Home - TIDAL"}, false},
                      {"home page with an en dash", tidal_bundle, {"Home – TIDAL"}, false},
                      {"desktop web player's host", tidal_bundle, {"desktop.tidal.com"}, false},
                      {"placeholder with an artist", tidal_bundle, {"Home – TIDAL", "Artist"}, true},
                      {"other case", tidal_bundle, {"home - tidal"}, true},
                      {"placeholder inside a title", tidal_bundle, {"TIDAL Rising"}, true},
                      {"player without catalogue entry", unknown_bundle, {"TIDAL"}, true},
                      {"another catalogue player", spotify_bundle, {"TIDAL"}, true},
                  });
}

// The bounds in the table: 59999 ms without an album is dropped, 60000 ms is kept, and an unknown
// length of 0 is dropped.
TEST_F(FilterTest, SpotifyAdvertisementsDropsShortItemsWithoutAlbum) {
    SpotifyAdvertisements filter;
    check(filter,
          {
              {"30 s without album", spotify_bundle, {"Ad", "Brand", std::nullopt, 30000}, false},
              {"one millisecond short of a minute",
               spotify_bundle,
               {"Ad", "Brand", std::nullopt, 59999},
               false},
              {"unknown length without album", spotify_bundle, {"Ad", "Brand", std::nullopt, 0}, false},
              {"a minute without album", spotify_bundle, {"Intro", "Band", std::nullopt, 60000}, true},
              {"30 s with album", spotify_bundle, {"Intro", "Band", "Album", 30000}, true},
              {"player without catalogue entry", unknown_bundle, {"Ad", "Brand", std::nullopt, 30000}, true},
              {"another catalogue player", deezer_bundle, {"Ad", "Brand", std::nullopt, 30000}, true},
          },
          "SpotifyAdvertisements: Filtered out advertisement");
}

// By this table, a title starting with a dash and ending in the service name is dropped in any
// case, and so is an item from an uncatalogued desktop bundle. The same title from another
// catalogue player or a website is kept.
TEST_F(FilterTest, DeezerAdvertisementsDropsDashedTitlesEndingWithTheServiceName) {
    DeezerAdvertisements filter;
    check(filter,
          {
              {"dash and name, no artist", deezer_bundle, {"- Deezer"}, false},
              {"artist inside, other case", deezer_bundle, {"-Artist Deezer", "artist"}, false},
              {"upper-case title", deezer_bundle, {"-ARTIST DEEZER", "Artist"}, false},
              {"title only the artist's length", deezer_bundle, {"-Deezer", "-Deezer"}, false},
              {"no leading dash", deezer_bundle, {"Artist - deezer", "Artist"}, true},
              {"other artist", deezer_bundle, {"-Other Deezer", "Artist"}, true},
              {"artist longer than the title", deezer_bundle, {"-A Deezer", "-A Deezer and more"}, true},
              {"shorter than the name", deezer_bundle, {"-eezr"}, true},
              {"name not at the end", deezer_bundle, {"- Deezer Session"}, true},
              {"desktop player without catalogue entry", unknown_bundle, {"-something deezer"}, false},
              {"another catalogue player", spotify_bundle, {"- Deezer"}, true},
              {"website", "deezer.com", {"- Deezer"}, true, MediaInterface::WebDomain},
          },
          "DeezerAdvertisements: Filtered out advertisement");
}

// Answers from a fixed set of shared players and records whom it was asked about.
class RecordingPolicy final : public MediaSharingPolicy {
public:
    explicit RecordingPolicy(std::unordered_set<std::string> shared) : m_shared(std::move(shared)) {}

    // Records the id with "/detail" appended when a detail is set, for example
    // "org.example.browser/tab". The answer depends only on the id, never on the detail.
    bool can_share_player(const media::MediaPlayerIdentifier& player) override {
        std::lock_guard lock(m_mutex);
        m_asked.push_back(player.id + (player.detail ? "/" + *player.detail : ""));
        return m_shared.contains(player.id);
    }

    std::vector<std::string> asked() const {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }

private:
    // Guards m_asked, which can_share_player appends to and asked copies.
    mutable std::mutex m_mutex;
    std::unordered_set<std::string> m_shared;
    std::vector<std::string> m_asked;
};

TEST_F(FilterTest, SharingPolicyKeepsMediaOfTheFirstSharedPlayerOfTheSource) {
    struct Case {
        const char* name;
        std::unordered_set<std::string> shared;
        bool kept;
        std::vector<std::string> asked;
    };
    // The asked lists show the policy stopping at the first shared player: in the first case only
    // the browser is asked, while the second and third cases ask both players.
    const std::vector<Case> cases{
        {"first shared", {"org.example.browser"}, true, {"org.example.browser/tab"}},
        {"second shared", {"example.com"}, true, {"org.example.browser/tab", "example.com"}},
        {"none shared", {}, false, {"org.example.browser/tab", "example.com"}},
    };
    // Two players in order: a browser bundle with detail "tab", then a web domain.
    const media::MediaSource source{
        media::MediaPlayer(MediaInterface::MacMediaRemote, "org.example.browser", std::nullopt, "tab"),
        media::MediaPlayer(MediaInterface::WebDomain, "example.com")};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto policy = std::make_shared<RecordingPolicy>(c.shared);
        DiscordSharingPolicy filter(policy);
        auto element =
            make_element(std::make_shared<Media>(source, MediaMetadata("Song"), true, 0), *players);
        EXPECT_EQ(filter.execute(*element), c.kept);
        EXPECT_EQ(policy->asked(), c.asked);
    }
}

// With no policy at all, the sharing filter keeps any media.
TEST_F(FilterTest, SharingFilterWithoutPolicyKeepsEverything) {
    DiscordSharingPolicy filter(nullptr);
    EXPECT_TRUE(keeps(filter, {"any", unknown_bundle, {"Song"}, true}));
}

} // namespace
