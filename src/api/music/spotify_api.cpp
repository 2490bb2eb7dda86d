/*
 * Turns a track identity into a Spotify catalogue search, and the search answer into an ordered
 * list of tracks. perform first gets a bearer token from the shared token source and builds a
 * fielded query. It sends the query and lets a refused token be dropped from that source's cache.
 * read_answer is static and needs no connection: it reads each item of type "track" with its
 * popularity, orders the items by popularity and validates each one. Numbers in the answer pass
 * through read_number, so odd or oversized values are held in range instead of wrapping.
 */
#include "api/music/spotify_api.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "api/music/json_items.h"
#include "api/music/refused_token.h"

namespace api::music {

namespace {

// The host of the track links in the answers.
constexpr const char* link_host = "open.spotify.com";

// A boolean, integer or floating-point value as a 32-bit integer (a fraction truncated, the range
// held); any other value, a missing one included, is the JSON library's type error.
std::int32_t read_number(const nlohmann::json& value) {
    // For floats, 3.9 truncates to 3 and 1e12 is held to the int32 maximum before the cast; a cast
    // of an out-of-range double would be undefined.
    constexpr auto min = std::numeric_limits<std::int32_t>::min();
    constexpr auto max = std::numeric_limits<std::int32_t>::max();
    if (value.is_number_float()) {
        return static_cast<std::int32_t>(
            std::clamp(std::trunc(value.get<double>()), double{min}, double{max}));
    }
    // Unsigned values are tested first because the JSON library also reports them as integers, and
    // they need only an upper bound.
    if (value.is_number_unsigned()) {
        return static_cast<std::int32_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(), max));
    }
    if (value.is_number_integer()) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(value.get<std::int64_t>(), min, max));
    }
    // true counts as 1 and false as 0, so a boolean width or popularity still reads as a number.
    if (value.is_boolean()) {
        return value.get<bool>() ? 1 : 0;
    }
    return value.get<std::int32_t>();
}

// Runs in the initialiser list, so m_token_source is never null once construction succeeds; every
// method dereferences it without a check.
std::shared_ptr<SpotifyAuthApi> require_token_source(std::shared_ptr<SpotifyAuthApi> token_source) {
    if (!token_source) {
        throw std::invalid_argument("The token source cannot be null");
    }
    return token_source;
}

// popularity is only the sort key; it is dropped once the tracks are ordered.
struct Candidate {
    std::int32_t popularity;
    TrackResult track;
};

Candidate read_track(const nlohmann::json& item, const TrackIdentity& identity,
                     const RegionalLinkRewrite& rewrite) {
    TrackResultBuilder builder(identity);
    builder.track.title = json_text(item, "name");
    for (const auto& artist : json_items(json_member(item, "artists"))) {
        // Only entries whose type is exactly "artist" are added, in answer order.
        if (json_member(artist, "type") == "artist") {
            builder.add_artist(json_text(artist, "name"));
        }
    }
    // The album name and covers are taken only when the album's type member equals "album";
    // otherwise the track has no album.
    if (const auto& album = json_member(item, "album"); json_member(album, "type") == "album") {
        builder.track.album = json_text(album, "name");
        builder.set_album(builder.track.album, false);
        for (const auto& image : json_items(json_member(album, "images"))) {
            const auto width = read_number(json_member(image, "width"));
            const auto height = read_number(json_member(image, "height"));
            // A cover's size is its smaller side, e.g. 640 x 300 gives 300; an image with a zero
            // or negative side is left out.
            if (width > 0 && height > 0) {
                builder.amend_data.album_covers.push_back(
                    AlbumCover(json_text(image, "url"), static_cast<std::uint64_t>(std::min(width, height))));
            }
        }
    }
    // A negative duration becomes 0.
    builder.amend_data.duration = std::max(read_number(json_member(item, "duration_ms")), 0);
    auto link = json_text(json_member(item, "external_urls"), "spotify");
    // The link is rewritten in place with the rule read_answer built for the search country,
    // before it is stored.
    rewrite.apply(link);
    builder.amend_data.url = std::move(link);
    // Popularity is held to 0..100, so an out-of-range value sorts as the nearest bound.
    const auto popularity = std::clamp(read_number(json_member(item, "popularity")), 0, 100);
    return {popularity, builder.build()};
}

} // namespace

SpotifyAuthApi::SpotifyAuthApi(const std::string& client_id, const std::string& client_secret,
                               const std::string& base_url)
    : OAuth2Api(base_url, "/api/token", client_id, client_secret) {}

SpotifyApi::SpotifyApi(std::shared_ptr<SpotifyAuthApi> token_source, const std::string& base_url)
    : AbstractHttpJsonApi(base_url, JsonResponseParser("application/json")),
      m_token_source(require_token_source(std::move(token_source))) {}

SpotifyApi::SpotifyApi(const std::string& client_id, const std::string& client_secret,
                       const std::string& base_url, const std::string& accounts_base_url)
    : SpotifyApi(std::make_shared<SpotifyAuthApi>(client_id, client_secret, accounts_base_url), base_url) {}

void SpotifyApi::abort() {
    m_token_source->abort_requests();
    AbstractHttpJsonApi::abort();
}

std::shared_ptr<SearchResult> SpotifyApi::perform(const TrackIdentity& identity) {
    // The token must stay valid for at least 180000 ms (three minutes), so it does not lapse
    // during the search request.
    http_client().set_bearer_token_auth(m_token_source->get_access_token(std::chrono::milliseconds(180000)));

    // Field filters give e.g. "track:Song artist:Band album:Record"; artist and album are left out
    // when absent.
    std::string text = "track:" + identity.title;
    if (identity.artist) {
        text += " artist:" + *identity.artist;
    }
    if (identity.album) {
        text += " album:" + *identity.album;
    }
    const auto& country = search_country();
    // The limit runs from 50 for the shortest title-and-artist texts down to 25 from 25 bytes on.
    // The market is set only when a search country is known.
    httplib::Params query = {
        {"q", text},
        {"type", "track"},
        {"limit", std::to_string(identity.determine_result_limit(25, 50))},
    };
    if (country) {
        query.emplace("market", *country);
    }
    // The second callback drops the token source's cached token, for forgetting_refused_token to
    // call when the service refuses the token.
    const auto answer =
        forgetting_refused_token([&] { return get(httplib::append_query_params("/v1/search", query)); },
                                 [&] { m_token_source->forget_token(); });
    return read_answer(answer, identity, country);
}

std::shared_ptr<SearchResult> SpotifyApi::read_answer(const nlohmann::json& answer,
                                                      const TrackIdentity& identity,
                                                      const std::optional<std::string>& country) {
    // One rewrite serves every track of the answer. It is built from the regional form
    // "open.spotify.com/intl-{}/", the plain host and the country.
    const RegionalLinkRewrite rewrite(std::string(link_host) + "/intl-{}/", std::string(link_host) + "/",
                                      country);
    std::vector<Candidate> candidates;
    for (const auto& item : json_items(json_member(json_member(answer, "tracks"), "items"))) {
        // Items of any other type are skipped without a trace.
        if (json_member(item, "type") == "track") {
            candidates.push_back(read_track(item, identity, rewrite));
        }
    }
    // The sort is stable, so tracks of equal popularity keep the answer's order, and the service's
    // own ranking breaks ties.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.popularity > b.popularity; });
    std::vector<TrackResult> tracks;
    tracks.reserve(candidates.size());
    for (auto& candidate : candidates) {
        // Validation runs after sorting, so an exception from any one track ends the whole read
        // and no partial result is returned.
        validate_track(candidate.track);
        tracks.push_back(std::move(candidate.track));
    }
    return std::make_shared<SearchResult>(std::move(tracks), identity);
}

} // namespace api::music
