/*
 * Searches TIDAL's JSON:API catalogue for a track identity and reads the answer into ordered
 * candidates, then makes a second request for the best match's cover art. The search answer lists
 * its tracks, artists and albums flat in "included". read_search_answer indexes them by type and
 * id, and read_candidate follows each track's relationships through those indexes to its artists
 * and first album. Candidates are scored by their album's popularity and sorted. perform then
 * takes the cover-art link that read_candidate stored in the best match's extra values, checks it
 * with cover_art_path and hands the answer to read_cover_art; failures there are only logged.
 */
#include "api/music/tidal_api.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "api/error.h"
#include "api/music/json_items.h"
#include "api/music/refused_token.h"
#include "api/util.h"
#include "util/logging.h"

namespace api::music {

namespace {

// Given both to the answer parser and, in the constructor, as the default Content-Type header.
constexpr const char* content_type = "application/vnd.api+json";

// The resources of one type in the answer's "included" list, by id: the first of an id counts, and
// iteration keeps the answer's order.
class ResourceIndex {
public:
    // Pointers into the answer are kept, so the answer must outlive the index. A repeated id is
    // ignored: emplace fails, and the resource is not appended to the order list.
    void add(std::string id, const nlohmann::json& resource) {
        if (m_by_id.emplace(std::move(id), &resource).second) {
            m_in_order.push_back(&resource);
        }
    }

    // Returns nullptr for an unknown id; callers skip such references.
    const nlohmann::json* find(const std::string& id) const {
        const auto it = m_by_id.find(id);
        return it == m_by_id.end() ? nullptr : it->second;
    }

    const std::vector<const nlohmann::json*>& in_order() const noexcept { return m_in_order; }

private:
    std::unordered_map<std::string, const nlohmann::json*> m_by_id;
    std::vector<const nlohmann::json*> m_in_order;
};

// The indexed resources named by relationships[key]["data"], in relationship order.
std::vector<const nlohmann::json*> resolve(const nlohmann::json& relationships, const char* key,
                                           const ResourceIndex& index) {
    std::vector<const nlohmann::json*> resources;
    const auto& relationship = json_member(relationships, key);
    // A relationship without "data" yields an empty list rather than an error.
    if (!json_has(relationship, "data")) {
        return resources;
    }
    for (const auto& element : json_items(relationship["data"])) {
        // References to ids that are not among the indexed resources are dropped without a trace.
        if (const auto* resource = index.find(json_text(element, "id"))) {
            resources.push_back(resource);
        }
    }
    return resources;
}

// An album's popularity, a fraction or a percentage, as a score from 0 to 1.
double album_score(const nlohmann::json& attributes) {
    // Example: 73 becomes 0.73, 0.4 stays 0.4, 250 is held to 1 and -5 to 0. A non-number
    // popularity throws the JSON library's type error.
    double popularity = json_member(attributes, "popularity").get<double>();
    if (popularity >= 1) {
        popularity = std::min(popularity, 100.0) / 100;
    }
    return std::clamp(popularity, 0.0, 1.0);
}

struct Candidate {
    double score = 0;
    TrackResult track;
};

Candidate read_candidate(const nlohmann::json& resource, const TrackIdentity& identity,
                         const ResourceIndex& artists, const ResourceIndex& albums) {
    // operator[] on a const value expects the member to exist; read_search_answer checks both
    // members before calling.
    const auto& attributes = resource["attributes"];
    const auto& relationships = resource["relationships"];
    const auto track_artists = resolve(relationships, "artists", artists);
    const auto track_albums = resolve(relationships, "albums", albums);

    Candidate candidate;
    TrackResultBuilder builder(identity);
    builder.track.title = json_text(attributes, "title");
    // A track without a version carries "version": null; an empty one would give "Title ()".
    if (const auto& version = json_member(attributes, "version"); !version.is_null()) {
        // For example, "Song" with version "Live" becomes "Song (Live)".
        if (auto text = version.get<std::string>(); !text.empty()) {
            builder.track.title += " (" + text + ")";
        }
    }
    // Only the first related album counts: it supplies the album name, the score and the cover-art
    // link. Without an album the score stays 0.
    if (!track_albums.empty()) {
        const auto& album = *track_albums.front();
        const auto& album_attributes = json_member(album, "attributes");
        builder.track.album = json_text(album_attributes, "title");
        builder.set_album(builder.track.album, false);
        candidate.score = album_score(album_attributes);
        const auto& cover_art = json_member(json_member(album, "relationships"), "coverArt");
        if (json_has(cover_art, "links")) {
            // The link is parked in the extra values rather than fetched here; perform fetches it
            // for the best match only.
            builder.track.extra.emplace("coverArt", json_text(cover_art["links"], "self"));
        }
    }
    for (const auto* artist : track_artists) {
        builder.add_artist(json_text(json_member(*artist, "attributes"), "name"));
    }
    // Only a duration that decodes is kept. The seconds are capped so that the conversion to
    // milliseconds cannot overflow, e.g. 205 s gives 205000.
    if (const auto seconds = util::decode_iso8601_duration(json_text(attributes, "duration"))) {
        builder.amend_data.duration =
            std::min(*seconds, std::numeric_limits<std::int64_t>::max() / 1000) * 1000;
    }
    // The first link whose meta type is "TIDAL_SHARING" becomes the URL with "?u" appended; later
    // links are ignored.
    for (const auto& link : json_items(json_member(attributes, "externalLinks"))) {
        if (json_member(json_member(link, "meta"), "type") == "TIDAL_SHARING") {
            builder.amend_data.url = json_text(link, "href") + "?u";
            break;
        }
    }
    candidate.track = builder.build();
    return candidate;
}

// Shared by the search and the cover-art request, so both use the same country, "US" when no
// search country is set.
httplib::Params request_parameters(const char* include, const std::optional<std::string>& country) {
    return {{"explicitFilter", "include"}, {"include", include}, {"countryCode", country.value_or("US")}};
}

} // namespace

TidalAuthApi::TidalAuthApi(const std::string& client_id, const std::string& client_secret,
                           const std::string& base_url)
    : OAuth2Api(base_url, "/v1/oauth2/token", client_id, client_secret) {}

TidalApi::TidalApi(std::shared_ptr<TidalAuthApi> token_source, const std::string& base_url)
    : AbstractHttpJsonApi(base_url, JsonResponseParser(content_type)),
      m_token_source(std::move(token_source)) {
    // Checked after the move into the member; every method dereferences m_token_source without a
    // check.
    if (!m_token_source) {
        throw std::invalid_argument("The token source cannot be null");
    }
    // Added to the default headers, so every request of this client carries it.
    default_headers().emplace("Content-Type", content_type);
}

TidalApi::TidalApi(const std::string& client_id, const std::string& client_secret,
                   const std::string& base_url, const std::string& auth_base_url)
    : TidalApi(std::make_shared<TidalAuthApi>(client_id, client_secret, auth_base_url), base_url) {}

void TidalApi::abort() {
    m_token_source->abort_requests();
    AbstractHttpJsonApi::abort();
}

std::shared_ptr<SearchResult> TidalApi::perform(const TrackIdentity& identity) {
    // The token must stay valid for three minutes; it is set once and serves both requests below.
    http_client().set_bearer_token_auth(m_token_source->get_access_token(std::chrono::milliseconds(180000)));
    const auto& country = search_country();

    // The query is "artist - title" held to 100 bytes and URL-encoded as one path segment.
    const auto search_path = "/v2/searchResults/" +
                             util::encode_url_component(identity.format_artist_title(100)) +
                             "/relationships/tracks";
    const auto answer = forgetting_refused_token(
        [&] {
            return get(httplib::append_query_params(
                search_path, request_parameters("tracks,tracks.artists,tracks.albums", country)));
        },
        [&] { m_token_source->forget_token(); });
    auto result = read_search_answer(answer, identity);

    auto& best = result->best_match();
    // With no stored link the best match had no album cover-art link, and the result goes back as
    // it is.
    const auto link = best.extra.find("coverArt");
    if (link == best.extra.end()) {
        return result;
    }
    // If the request fails, cover_art stays a null value and is still passed to read_cover_art;
    // anything that call throws is only logged.
    nlohmann::json cover_art;
    try {
        cover_art = get(httplib::append_query_params(cover_art_path(link->second),
                                                     request_parameters("coverArt", country)));
    } catch (const std::exception& e) {
        logging::warning() << "TIDAL API: Failed to fetch cover art: " << e.what();
    }
    // Reading the covers has its own try, so a malformed cover answer is logged apart from a
    // failed request. Covers appended before a fault stay on the track.
    try {
        read_cover_art(cover_art, best);
    } catch (const std::exception& e) {
        logging::warning() << "TIDAL API: Failed to extract covers: " << e.what();
    }
    return result;
}

std::shared_ptr<SearchResult> TidalApi::read_search_answer(const nlohmann::json& answer,
                                                           const TrackIdentity& identity) {
    ResourceIndex tracks;
    ResourceIndex artists;
    ResourceIndex albums;
    // Resources of other types are ignored.
    for (const auto& resource : json_items(json_member(answer, "included"))) {
        auto id = json_text(resource, "id");
        const auto type = json_text(resource, "type");
        if (type == "tracks") {
            tracks.add(std::move(id), resource);
        } else if (type == "artists") {
            artists.add(std::move(id), resource);
        } else if (type == "albums") {
            albums.add(std::move(id), resource);
        }
    }

    // One odd track must not cost the whole search: a track without album data (album answers
    // hold such now and then) or one that cannot be read is passed over, and only a search left
    // without any usable track fails, as the first of them failed.
    std::vector<Candidate> candidates;
    // skipped counts only tracks that threw. Tracks that lack attributes or relationships are
    // passed over before that and are not counted.
    std::size_t skipped = 0;
    std::exception_ptr first_failure;
    std::string first_reason;
    for (const auto* resource : tracks.in_order()) {
        if (!json_has(*resource, "attributes") || !json_has(*resource, "relationships")) {
            continue;
        }
        try {
            auto candidate = read_candidate(*resource, identity, artists, albums);
            // validate_track sits inside the try, so a track it refuses counts as skipped instead
            // of ending the search.
            validate_track(candidate.track);
            candidates.push_back(std::move(candidate));
        } catch (const std::exception& e) {
            // Only the first failure is kept, both as an exception to rethrow and as text for the
            // warning.
            if (skipped++ == 0) {
                first_failure = std::current_exception();
                first_reason = e.what();
            }
        }
    }
    if (skipped > 0) {
        // For example, 2 skipped and 5 read gives "Skipped 2 of 7 tracks ...".
        logging::warning() << "TIDAL API: Skipped " << skipped << " of " << skipped + candidates.size()
                           << " tracks that are incomplete or cannot be read, the first: " << first_reason;
        if (candidates.empty()) {
            // Rethrown with its original type, so callers see exactly what the first unreadable
            // track threw.
            std::rethrow_exception(first_failure);
        }
    }
    // Higher album score comes first. The stable sort keeps answer order among equal scores,
    // including all tracks scored 0.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    std::vector<TrackResult> ordered;
    ordered.reserve(candidates.size());
    for (auto& candidate : candidates) {
        ordered.push_back(std::move(candidate.track));
    }
    return std::make_shared<SearchResult>(std::move(ordered), identity);
}

std::string TidalApi::cover_art_path(std::string_view link) {
    // Everything from the first '?' on is dropped; a link without a '?' is kept whole.
    const auto path = link.substr(0, link.find('?'));
    // These checks keep the request on this service's host and under "/v2". A leading "//" would
    // read as a network path to another host, and ".." could leave the prefix.
    const bool usable = path.starts_with("/") && !path.starts_with("//") &&
                        path.find("..") == std::string_view::npos &&
                        std::none_of(path.begin(), path.end(), [](char ch) {
                            const auto c = static_cast<unsigned char>(ch);
                            return c <= 0x20 || c == 0x7F || c == '\\' || c == '#';
                        });
    if (!usable) {
        throw Error("The cover art link is not a path of this service");
    }
    // For example, "/albums/7/relationships/coverArt" becomes
    // "/v2/albums/7/relationships/coverArt".
    return "/v2" + std::string(path);
}

void TidalApi::read_cover_art(const nlohmann::json& answer, TrackResult& track) {
    auto& amend_data = track.amend_data;
    for (const auto& artwork : json_items(json_member(answer, "included"))) {
        // Only artworks with attributes count. Files without meta, or with a zero or negative
        // side, are skipped below.
        if (json_member(artwork, "type") != "artworks" || !json_has(artwork, "attributes")) {
            continue;
        }
        const auto& attributes = artwork["attributes"];
        const auto& media_type = json_member(attributes, "mediaType");
        for (const auto& file : json_items(json_member(attributes, "files"))) {
            if (!json_has(file, "meta")) {
                continue;
            }
            const auto width = json_member(file["meta"], "width").get<std::int64_t>();
            const auto height = json_member(file["meta"], "height").get<std::int64_t>();
            if (width <= 0 || height <= 0) {
                continue;
            }
            // The size is the smaller side: 1280 x 720 gives 720.
            const auto size = static_cast<std::uint64_t>(std::min(width, height));
            if (media_type == "IMAGE") {
                amend_data.album_covers.push_back(AlbumCover(json_text(file, "href"), size));
            } else if (media_type == "VIDEO") {
                // Any video file marks the animated format as MP4; other media types add nothing.
                amend_data.animated_format = MediaCoverFormat::Mp4;
                amend_data.animated_album_covers.push_back(AlbumCover(json_text(file, "href"), size));
            }
        }
    }
}

} // namespace api::music
