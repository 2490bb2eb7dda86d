/*
 * Searches the Apple Music web catalogue with the web player's bearer token and turns each song in
 * the answer into a TrackResult. perform() gets a token, builds the country's search path and
 * sends the request through forgetting_refused_token, so a refused token is dropped from the token
 * source. read_answer() goes through the songs and fills in title, album, fixed-size covers, a
 * region-neutral link, duration and artists, plus animated covers from related albums. read_answer
 * is static and uses no connection state, so it can also read a stored answer.
 */
#include "api/music/apple_music_amp_api.h"

#include <array>

#include "api/music/json_items.h"
#include "api/music/refused_token.h"
#include "api/util.h"

namespace api::music {

namespace {

// The host of the links in the answers; they point at the real web player wherever the client is
// pointed.
constexpr const char* link_host = "music.apple.com";

// The widths asked of the artwork URL template; each one becomes an entry of the cover set, so
// 1000 is the size AmendData::apply takes.
constexpr std::array<std::uint64_t, 7> cover_sizes = {30, 60, 100, 120, 250, 600, 1000};

void add_sized_covers(AlbumCoverSizes& covers, const std::string& url_template) {
    for (const auto size : cover_sizes) {
        covers.push_back(make_sized_cover(url_template, size));
    }
}

// The album's editorial motion video and its first frame, from every related album of the same name.
void read_animated_covers(const nlohmann::json& relationships, const nlohmann::json& album_name,
                          AmendData& amend_data) {
    // A song may relate to several albums; every related album with the song's album name that has
    // a motion video adds one more playlist.
    for (const auto& album : json_items(json_member(json_member(relationships, "albums"), "data"))) {
        if (json_member(album, "type") != "albums" || !json_has(album, "attributes")) {
            continue;
        }
        const auto& attributes = album["attributes"];
        // The names are compared as JSON values, so the type must match as well as the text.
        if (json_member(attributes, "name") != album_name) {
            continue;
        }
        const auto& video = json_member(attributes, "editorialVideo");
        if (!video.is_object()) {
            continue;
        }
        const auto& motion = video.contains("motionDetailSquare")
                                 ? video["motionDetailSquare"]
                                 : json_member(video, "motionSquareVideo1x1");
        const auto& playlist = json_member(motion, "video");
        if (!playlist.is_string()) {
            continue;
        }
        // The playlist is HLS, so the animated format is set to M3u8, which AmendData::apply
        // carries on.
        amend_data.animated_format = MediaCoverFormat::M3u8;
        amend_data.animated_album_covers.push_back(AlbumCover(playlist.get<std::string>()));
        const auto& frame = json_member(json_member(motion, "previewFrame"), "url");
        if (frame.is_string()) {
            // The frame stills use the same width list as the still covers.
            add_sized_covers(amend_data.animated_first_frames, frame.get<std::string>());
        }
    }
}

} // namespace

AppleMusicAmpApi::AppleMusicAmpApi(const std::string& base_url, const std::string& web_player_url)
    : AbstractHttpJsonApi(base_url, JsonResponseParser("application/json")),
      m_token_source(web_player_url) {
    // Every catalogue request carries the web player's origin, as the web player's own requests
    // do.
    default_headers().emplace("Origin", web_player_url);
}

void AppleMusicAmpApi::abort() {
    // The token source is aborted first, so a token fetch in flight, which would otherwise hold up
    // the search, ends too.
    m_token_source.abort();
    AbstractHttpJsonApi::abort();
}

std::shared_ptr<SearchResult> AppleMusicAmpApi::perform(const TrackIdentity& identity) {
    // A cached token with less than three minutes (180000 ms) of lifetime left is replaced, so it
    // does not expire in the middle of a search.
    const auto token = m_token_source.get_access_token(std::chrono::milliseconds(180000));
    http_client().set_bearer_token_auth(token->token);

    const auto& country = search_country();
    // Without a search country the US catalogue is used; the country is encoded, so its text
    // cannot change the path.
    const std::string path = "/v1/catalog/" + util::encode_url_component(country.value_or("US")) + "/search";
    const httplib::Params query = {
        {"term", identity.format_artist_title(100)},
        {"types", "songs"},
        {"limit", std::to_string(identity.determine_result_limit(10, 25))},
        {"include[songs]", "albums,artists"},
        {"extend", "editorialVideo"},
    };
    // When the catalogue refuses the token, the second callback drops the cached token so that the
    // next search fetches a fresh one.
    const auto answer =
        forgetting_refused_token([&] { return get(httplib::append_query_params(path, query)); },
                                 [&] { m_token_source.forget_token(); });
    return read_answer(answer, identity, country);
}

std::shared_ptr<SearchResult> AppleMusicAmpApi::read_answer(const nlohmann::json& answer,
                                                            const TrackIdentity& identity,
                                                            const std::optional<std::string>& country) {
    // These patterns pair a link's country-specific form with its region-neutral one, for
    // `country`.
    const RegionalLinkRewrite rewrite(std::string(link_host) + "/{}/", std::string(link_host) + "/", country);
    std::vector<TrackResult> tracks;
    for (const auto& item :
         json_items(json_member(json_member(json_member(answer, "results"), "songs"), "data"))) {
        if (json_member(item, "type") != "songs" || !json_has(item, "attributes")) {
            continue;
        }
        const auto& attributes = item["attributes"];
        TrackResultBuilder builder(identity);
        builder.track.title = json_text(attributes, "name");
        builder.track.album = json_text(attributes, "albumName");
        builder.set_album(builder.track.album, false);
        add_sized_covers(builder.amend_data.album_covers,
                         json_text(json_member(attributes, "artwork"), "url"));
        auto link = json_text(attributes, "url");
        rewrite.apply(link);
        builder.amend_data.url = std::move(link);
        builder.amend_data.duration = json_unsigned(json_member(attributes, "durationInMillis"));

        const auto& relationships = json_member(item, "relationships");
        if (json_has(relationships, "albums")) {
            read_animated_covers(relationships, attributes["albumName"], builder.amend_data);
        }
        // Related artist entries give one name each; without them the single artistName text is
        // handed to add_joined_artists.
        if (json_has(relationships, "artists")) {
            for (const auto& artist : json_items(json_member(relationships["artists"], "data"))) {
                if (json_member(artist, "type") == "artists" && json_has(artist, "attributes")) {
                    builder.add_artist(json_text(artist["attributes"], "name"));
                }
            }
        } else {
            builder.add_joined_artists(json_text(attributes, "artistName"));
        }

        auto track = builder.build();
        validate_track(track);
        tracks.push_back(std::move(track));
    }
    // Songs whose type is not "songs" or that lack attributes were skipped above; the rest keep
    // their answer order.
    return std::make_shared<SearchResult>(std::move(tracks), identity);
}

} // namespace api::music
