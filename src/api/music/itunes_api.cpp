/*
 * Searches the iTunes Search API for songs and turns its JSON answer into a SearchResult. perform
 * builds the query from the identity and the stored search country, sends it through the base
 * class's get and passes the parsed answer to the static read_answer, which needs no client and so
 * also reads a stored answer. read_answer fills one TrackResultBuilder per song item, rewrites its
 * link for the country, validates it, and leaves the choice of the best match to SearchResult.
 */
#include "api/music/itunes_api.h"

#include "api/music/json_items.h"

namespace api::music {

namespace {

// The links of the answers point at the Apple Music web player.
constexpr const char* link_host = "music.apple.com";

} // namespace

ITunesApi::ITunesApi(const std::string& base_url)
    : AbstractHttpJsonApi(base_url, JsonResponseParser("text/javascript")) {}

std::shared_ptr<SearchResult> ITunesApi::perform(const TrackIdentity& identity) {
    const auto& country = search_country();
    httplib::Params query = {
        {"term", identity.format_artist_title(0)},
        {"media", "music"},
        {"entity", "song"},
        {"limit", std::to_string(identity.determine_result_limit(25, 50))},
        {"attribute", "mixTerm"},
        {"lang", "en_us"},
        {"version", "2"},
        {"explicit", "Yes"},
    };
    // Without a search country no country parameter is sent at all.
    if (country) {
        query.emplace("country", *country);
    }
    return read_answer(get(httplib::append_query_params("/search", query)), identity, country);
}

std::shared_ptr<SearchResult> ITunesApi::read_answer(const nlohmann::json& answer,
                                                     const TrackIdentity& identity,
                                                     const std::optional<std::string>& country) {
    // As the header states, links are made region-neutral: the first pattern, with the country's
    // segment after the host, is replaced by the bare host.
    const RegionalLinkRewrite rewrite(std::string(link_host) + "/{}/", std::string(link_host) + "/", country);
    std::vector<TrackResult> tracks;
    // A missing or non-array "results" gives no items; SearchResult then throws "None of the
    // tracks suitably match the media" because nothing scores above zero.
    for (const auto& item : json_items(json_member(answer, "results"))) {
        // A missing member reads as null and equals neither text, so items without these members
        // are skipped rather than failing.
        if (json_member(item, "wrapperType") != "track" || json_member(item, "kind") != "song") {
            continue;
        }
        TrackResultBuilder builder(identity);
        // json_text throws when the member is missing or not text, so one malformed song fails the
        // whole answer.
        builder.track.title = json_text(item, "trackName");
        builder.add_joined_artists(json_text(item, "artistName"));
        builder.track.album = json_text(item, "collectionName");
        // Not confirmed: the album is marked guessed unless the query's album is byte-identical.
        builder.set_album(builder.track.album, false);
        auto& covers = builder.amend_data.album_covers;
        covers.push_back(AlbumCover(json_text(item, "artworkUrl30"), 30));
        covers.push_back(AlbumCover(json_text(item, "artworkUrl60"), 60));
        covers.push_back(AlbumCover(json_text(item, "artworkUrl100"), 100));
        auto link = json_text(item, "trackViewUrl");
        rewrite.apply(link);
        builder.amend_data.url = std::move(link);
        // A missing, negative or fractional value leaves the duration empty; values above the
        // int64 maximum are clamped to it.
        builder.amend_data.duration = json_unsigned(json_member(item, "trackTimeMillis"));
        auto track = builder.build();
        // An empty title, artist list or album throws here and fails the whole answer, not only
        // this item.
        validate_track(track);
        tracks.push_back(std::move(track));
    }
    return std::make_shared<SearchResult>(std::move(tracks), identity);
}

} // namespace api::music
