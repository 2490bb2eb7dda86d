/*
 * Searches Deezer's JSON API for a track and, when that fails, for a podcast show, and turns the
 * answer into a SearchResult. perform() tries /search/track first; any exception there, including
 * an error object that Deezer sends with status 200, falls through to /search/podcast. That search
 * needs a show whose title exactly equals the artist, or else the album, name. The readers fill
 * TrackResultBuilder with the title, artist, album, covers from fixed keys with stated sizes, a
 * region-neutral link and a duration. When both searches fail, the thrown error joins both failure
 * texts.
 */
#include "api/music/deezer_api.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "api/error.h"
#include "api/music/json_items.h"

namespace api::music {

namespace {

// The host of the links in the answers.
constexpr const char* link_host = "www.deezer.com";

using CoverKeys = std::array<std::pair<const char*, std::uint64_t>, 5>;
// Each JSON key is paired with the width recorded for its URL; the plain keys are listed as 120
// for tracks and 180 for podcasts.
constexpr CoverKeys track_cover_keys = {
    {{"cover", 120}, {"cover_small", 56}, {"cover_medium", 250}, {"cover_big", 500}, {"cover_xl", 1000}}};
constexpr CoverKeys podcast_cover_keys = {{{"picture", 180},
                                           {"picture_small", 56},
                                           {"picture_medium", 250},
                                           {"picture_big", 500},
                                           {"picture_xl", 1000}}};

void read_covers(const nlohmann::json& object, const CoverKeys& keys, AlbumCoverSizes& covers) {
    for (const auto& [key, size] : keys) {
        covers.push_back(AlbumCover(json_text(object, key), size));
    }
}

RegionalLinkRewrite link_rewrite(const std::optional<std::string>& country) {
    return RegionalLinkRewrite(std::string(link_host) + "/{}/", std::string(link_host) + "/", country);
}

std::string read_link(const nlohmann::json& item, const RegionalLinkRewrite& rewrite) {
    auto link = json_text(item, "link");
    rewrite.apply(link);
    return link;
}

std::string as_json_text(const nlohmann::json& value) {
    // Invalid UTF-8 is replaced rather than thrown on, so building an error text never raises a
    // JSON exception of its own.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A member of Deezer's error object as text: texts as they are, other values as JSON.
std::string error_part(const nlohmann::json& error, std::string_view key) {
    const auto& value = json_member(error, key);
    // A missing or null member counts as empty.
    if (value.is_null()) {
        return {};
    }
    return value.is_string() ? value.get<std::string>() : as_json_text(value);
}

// Deezer answers some failures (quota exceeded, invalid query, missing item) with status 200 and an
// "error" object in place of the data; read as an answer, it would look like "no match".
void throw_reported_error(const nlohmann::json& answer) {
    const auto& error = json_member(answer, "error");
    if (!error.is_object()) {
        return;
    }
    const auto type = error_part(error, "type");
    const auto text = error_part(error, "message");
    const auto code = error_part(error, "code");
    // For example, type "T", message "M" and code 4 give "T: M (code 4)"; a code alone gives "code
    // 4"; with no parts the whole error object is dumped.
    auto message = type.empty() || text.empty() ? type + text : type + ": " + text;
    if (!code.empty()) {
        message += message.empty() ? "code " + code : " (code " + code + ")";
    }
    throw Error("Deezer API error: " + (message.empty() ? as_json_text(error) : message));
}

// The tracks of a track search answer in answer order; throws when one of them cannot be read.
std::vector<TrackResult> read_tracks(const nlohmann::json& answer, const TrackIdentity& identity,
                                     const std::optional<std::string>& country) {
    const auto rewrite = link_rewrite(country);
    std::vector<TrackResult> tracks;
    for (const auto& item : json_items(json_member(answer, "data"))) {
        // Items of any other type are skipped and keep no place in the result.
        if (json_member(item, "type") != "track") {
            continue;
        }
        TrackResultBuilder builder(identity);
        builder.track.title = json_text(item, "title");
        builder.add_artist(json_text(json_member(item, "artist"), "name"));
        const auto& album = json_member(item, "album");
        builder.track.album = json_text(album, "title");
        builder.set_album(builder.track.album, false);
        read_covers(album, track_cover_keys, builder.amend_data.album_covers);
        builder.amend_data.url = read_link(item, rewrite);
        if (const auto seconds = json_unsigned(json_member(item, "duration"))) {
            // Deezer gives seconds; the value is capped at the largest count whose product by 1000
            // fits in int64 before it is multiplied, e.g. 215 becomes 215000 ms.
            builder.amend_data.duration =
                std::min(*seconds, std::numeric_limits<std::int64_t>::max() / 1000) * 1000;
        }
        auto track = builder.build();
        validate_track(track);
        tracks.push_back(std::move(track));
    }
    return tracks;
}

} // namespace

DeezerApi::DeezerApi(const std::string& base_url)
    : AbstractHttpJsonApi(base_url, JsonResponseParser("application/json")) {}

std::shared_ptr<SearchResult> DeezerApi::perform(const TrackIdentity& identity) {
    std::string track_failure;
    // Only a track search whose answer was read can tell that Deezer does not know the song; a
    // failed exchange or an answer that cannot be read tells nothing, and its "not found" must not
    // be kept.
    bool track_answered = false;
    try {
        auto tracks = read_tracks(send_search("/search/track", identity.format_artist_title(0)), identity,
                                  search_country());
        // This is set after the tracks were read but before the SearchResult is built, so an
        // exception from building it still counts as an answered search.
        track_answered = true;
        return std::make_shared<SearchResult>(std::move(tracks), identity);
    } catch (const std::exception& e) {
        track_failure = e.what();
    }
    std::shared_ptr<SearchResult> podcast;
    try {
        podcast = search_podcast(identity);
    } catch (const std::exception& e) {
        // When the podcast search throws too, both failure texts are joined with "; ".
        throw Error(track_failure + "; " + e.what());
    }
    // An empty podcast result counts as "not found" only after an answered track search; otherwise
    // neither search showed that Deezer lacks the item, so it is reported as a failure.
    if (podcast->empty() && !track_answered) {
        throw Error(track_failure + "; Failed to search podcast: No podcast named " +
                    (identity.artist ? *identity.artist : identity.album.value_or("")));
    }
    return podcast;
}

nlohmann::json DeezerApi::send_search(const std::string& path, const std::string& text) {
    // Results are asked for in Deezer's ranking order.
    const httplib::Params query = {{"q", text}, {"output", "json"}, {"order", "RANKING"}};
    auto answer = get(httplib::append_query_params(path, query));
    // Error objects in 200 answers are thrown here, before any reading, so they never pass as an
    // empty result.
    throw_reported_error(answer);
    return answer;
}

std::shared_ptr<SearchResult> DeezerApi::search_podcast(const TrackIdentity& identity) {
    // Nothing is sent when there is no name to look for.
    if (!identity.artist && !identity.album) {
        throw Error("Failed to search podcast: No artist or album name");
    }
    return read_podcast_answer(
        send_search("/search/podcast", identity.artist ? *identity.artist : *identity.album), identity,
        search_country());
}

std::shared_ptr<SearchResult> DeezerApi::read_track_answer(const nlohmann::json& answer,
                                                           const TrackIdentity& identity,
                                                           const std::optional<std::string>& country) {
    return std::make_shared<SearchResult>(read_tracks(answer, identity, country), identity);
}

std::shared_ptr<SearchResult> DeezerApi::read_podcast_answer(const nlohmann::json& answer,
                                                             const TrackIdentity& identity,
                                                             const std::optional<std::string>& country) {
    // The artist is preferred over the album, as in search_podcast, so the name compared is the
    // one that was searched.
    const auto& name = identity.artist ? identity.artist : identity.album;
    if (!name) {
        throw Error("Failed to search podcast: No artist or album name");
    }
    for (const auto& item : json_items(json_member(answer, "data"))) {
        // Only an exact title match counts, and the first matching show wins.
        if (json_text(item, "title") != *name) {
            continue;
        }
        TrackResultBuilder builder(identity);
        // The answer lists shows, not episodes, so the episode title comes from the query.
        builder.track.title = identity.title;
        builder.track.album = *name;
        builder.amend_data.type = MediaType::Podcast;
        builder.amend_data.album = *name;
        // The show is confirmed by its exact name, so AmendData::apply writes its covers and link
        // for a podcast.
        builder.amend_data.guessed = false;
        read_covers(item, podcast_cover_keys, builder.amend_data.album_covers);
        builder.amend_data.url = read_link(item, link_rewrite(country));
        return std::make_shared<SearchResult>(builder.build());
    }
    // Deezer knows neither a track nor a podcast of this name: one empty track says "not found".
    TrackResult none;
    none.amend_data.guessed = false;
    return std::make_shared<SearchResult>(std::move(none));
}

} // namespace api::music
