/*
 * Tests how players are identified: MediaPlayerIdentifier equality and hashing, MediaPlayer
 * display names, MediaSource as an ordered list of players with a selected index, the JSON form of
 * MediaInterface, and how WebsiteIdentifier reduces a URL to a domain. Identifiers compare by
 * interface and id and ignore the detail, and a source compares by its players' identifiers in
 * order. The hash tests recompute the expected numbers, so the combining formula itself is fixed.
 * error_of works as in the cover image tests, turning an expected exception into its message.
 */
#include <stdexcept>
#include <unordered_set>

#include <gtest/gtest.h>

#include "media/media_interface_json.h"
#include "media/media_player.h"
#include "media/media_source.h"
#include "media/website_identifier.h"

namespace {

using media::MediaPlayer;
using media::MediaPlayerIdentifier;
using media::MediaSource;
using std::nullopt;

constexpr auto mac = MediaInterface::MacMediaRemote;

template <typename E, typename F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "<no exception>";
}

TEST(MediaPlayerIdentifier, DetailTakesNoPartInEqualityOrHash) {
    const MediaPlayerIdentifier plain(mac, "com.x");
    // An empty detail is stored as absent.
    const MediaPlayerIdentifier empty_detail(mac, "com.x", "");
    const MediaPlayerIdentifier detailed(mac, "com.x", "tab");
    EXPECT_FALSE(empty_detail.detail.has_value());
    EXPECT_EQ(plain, empty_detail);
    EXPECT_EQ(plain, detailed);
    EXPECT_EQ(std::hash<MediaPlayerIdentifier>{}(plain), std::hash<MediaPlayerIdentifier>{}(detailed));

    EXPECT_NE(plain, MediaPlayerIdentifier(MediaInterface::WinWinRT, "com.x"));
    EXPECT_NE(plain, MediaPlayerIdentifier(mac, "com.y"));

    // plain and detailed collapse into one entry; the same id on another interface is a second
    // entry.
    const std::unordered_set<MediaPlayerIdentifier> set{
        plain, detailed, {MediaInterface::WebDomain, "com.x"}};
    EXPECT_EQ(set.size(), 2u);
}

TEST(MediaPlayerIdentifier, HashFollowsTheCombiningFormula) {
    const MediaPlayerIdentifier id(mac, "com.spotify.client");
    // The expected value is recomputed with the same shift-and-xor combination, so any change to
    // the formula or its constants changes the number and fails here.
    const std::uint64_t seed = 3 + 0x9e3779b9ull;
    const std::uint64_t want =
        seed ^ ((seed >> 2) + (seed << 6) + 0x9e3779b9ull + std::hash<std::string>{}(id.id));
    EXPECT_EQ(id.hash(), want);

    // A source combines its players' hashes in order.
    const MediaSource source({MediaPlayer(mac, "a"), MediaPlayer(MediaInterface::WebDomain, "b")});
    // A source folds its players' identifier hashes starting from 0, so the same players in
    // another order give another hash.
    std::uint64_t s = 0;
    for (const auto& p : source.players) {
        s ^= (s << 6) + (s >> 2) + p.identifier.hash() + 0x13c6ef372ull;
    }
    EXPECT_EQ(source.hash(), s);
}

TEST(MediaPlayer, DisplayName) {
    EXPECT_EQ(MediaPlayer(mac, "com.x").display_name(true), "com.x");
    EXPECT_EQ(MediaPlayer(mac, "com.x", "X").display_name(false), "X");
    EXPECT_EQ(MediaPlayer(mac, "com.x", "X", "d").display_name(true), "X (d)");
    EXPECT_EQ(MediaPlayer(mac, "com.x", "X", "d").display_name(false), "X");
    // An empty name is returned as it is, with no fallback to the id.
    EXPECT_EQ(MediaPlayer(mac, "com.x", "").display_name(true), "");
}

TEST(MediaSource, VerificationNamesTheCollidingPlayers) {
    EXPECT_EQ(error_of<std::invalid_argument>([] { MediaSource(std::vector<MediaPlayer>{}); }),
              "Identifiers cannot be empty");
    EXPECT_EQ(error_of<std::runtime_error>([] {
                  // The message names the later player first, then the one it collides with.
                  MediaSource({MediaPlayer(mac, "first"), MediaPlayer(mac, "second")});
              }),
              "Multiple players for the same platform: second and first");
    EXPECT_EQ(error_of<std::runtime_error>([] {
                  // Details appear in parentheses, and a player on another interface between the
                  // two does not prevent the collision.
                  MediaSource({MediaPlayer(mac, "first", nullopt, "d1"),
                               MediaPlayer(MediaInterface::WebDomain, "w"),
                               MediaPlayer(mac, "second", nullopt, "d2")});
              }),
              "Multiple players for the same platform: second (d2) and first (d1)");
    // The same id on different interfaces is allowed.
    EXPECT_NO_THROW(MediaSource({MediaPlayer(mac, "a"), MediaPlayer(MediaInterface::WebDomain, "a")}));
}

TEST(MediaSource, SelectionFallsBackToTheFirstPlayer) {
    MediaSource source({MediaPlayer(mac, "a"), MediaPlayer(MediaInterface::WebDomain, "b")});
    EXPECT_EQ(source.selected, MediaSource::no_selection);
    EXPECT_EQ(source.selected_player().identifier.id, "a");
    source.selected = 1;
    EXPECT_EQ(source.selected_player().identifier.id, "b");
    // An index past the end falls back to the first player, as no_selection does.
    source.selected = 5;
    EXPECT_EQ(source.selected_player().identifier.id, "a");
}

TEST(MediaSource, EqualityByIdentifiersInOrder) {
    MediaSource a({MediaPlayer(mac, "a", "Name"), MediaPlayer(MediaInterface::WebDomain, "b")});
    // Names, details and the selected index take no part in equality; swapping the order, or
    // having fewer players, makes sources differ.
    MediaSource b({MediaPlayer(mac, "a", "Other", "detail"), MediaPlayer(MediaInterface::WebDomain, "b")});
    b.selected = 1;
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_FALSE(a == MediaSource({MediaPlayer(MediaInterface::WebDomain, "b"), MediaPlayer(mac, "a")}));
    EXPECT_FALSE(a == MediaSource(MediaPlayer(mac, "a")));
}

TEST(MediaInterfaceJson, TableWithNullFirst) {
    const std::pair<MediaInterface, nlohmann::json> table[] = {
        {MediaInterface::None, nullptr},           {MediaInterface::LinMpris, "lin_mpris"},
        {MediaInterface::WinWinRT, "win_winrt"},   {MediaInterface::MacMediaRemote, "mac_mediaremote"},
        {MediaInterface::WebDomain, "web_domain"},
    };
    for (const auto& [value, json] : table) {
        EXPECT_EQ(nlohmann::json(value), json);
        EXPECT_EQ(nlohmann::ordered_json(value), nlohmann::ordered_json(json));
        EXPECT_EQ(json.get<MediaInterface>(), value);
    }
    // An enum value outside the table serialises to null.
    EXPECT_EQ(nlohmann::json(static_cast<MediaInterface>(9)), nullptr);
    // A string, number or object that matches no entry parses to None instead of throwing.
    for (const nlohmann::json& other :
         {nlohmann::json("macos"), nlohmann::json(3), nlohmann::json::object()}) {
        EXPECT_EQ(other.get<MediaInterface>(), MediaInterface::None) << other;
    }
    // Expects this build's current interface to be the Mac one.
    EXPECT_EQ(CURRENT_MEDIA_INTERFACE, MediaInterface::MacMediaRemote);
}

TEST(WebsiteIdentifier, FromUrl) {
    const std::pair<std::string, std::string> good[] = {
        {"https://www.example.org/path?x", "example.org"},
        {"http://user@example.org:8080/x", "example.org"},
        {"https://user:pw@example.org", "example.org"},
        {"https://a.www.b.example/", "b.example"},
        {"http://localhost", "localhost"},
    };
    for (const auto& [url, domain] : good) {
        EXPECT_EQ(media::WebsiteIdentifier::from_url(url).domain, domain) << url;
    }

    // Each message is compared exactly, so a changed wording fails the case.
    const std::pair<std::string, std::string> bad[] = {
        {"ftp://example.org", "URL must be HTTP or HTTPS"},
        {"https:/", "URL must be HTTP or HTTPS"},
        {"https://a..example/", "Invalid URL format"},
        {"https://www./", "Bad FQDN"},
        {"https://.example.org", ""},
        {"https://exa mple.org", "URL may not contain spaces"},
        {"https://example.org@x", "Invalid URL format"},
        {"https:///path", "Invalid URL format"},
    };
    for (const auto& [url, message] : bad) {
        EXPECT_EQ(error_of<std::invalid_argument>([&] { media::WebsiteIdentifier::from_url(url); }), message)
            << url;
    }
    EXPECT_EQ(error_of<std::invalid_argument>([] { media::WebsiteIdentifier::parse_fqdn(""); }), "Bad FQDN");
}

} // namespace
