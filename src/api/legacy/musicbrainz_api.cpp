/*
 * Searches MusicBrainz recordings for a track and completes media from the result. search() builds
 * a Lucene query with query_text(), and get_recordings() sends it through request(), which checks
 * the status and content type and hands the body to parse_answer(). read_recordings() then filters
 * the recordings into MusicApiResult candidates, one per accepted release, and find_best_match()
 * picks one of them. MemoizedMusicBrainzApi puts a memo keyed by MusicApiQuery in front of that
 * search, and MusicBrainzMediaAmender turns the chosen recording into AmendData.
 */
#include "api/legacy/musicbrainz_api.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "api/error.h"
#include "api/music/json_items.h"
#include "api/music/raw_request.h"
#include "api/music/search_result.h"
#include "api/music/track_identity.h"
#include "api/util.h"
#include "util/string.h"
#include "util/text.h"

namespace api::legacy {

using music::json_has;
using music::json_items;
using music::json_text;

const std::regex MusicApiQuery::pattern(R"(\([^\)]*\)|\[[^\]]*\]|\(|\)|\[|\]|)"
                                        "\n|\r\n");

std::string MusicApiQuery::to_string() const {
    return music::TrackIdentity(title, artist, album).to_string();
}

// A candidate's score is the mean, over its distinct artists, of the share of the query's artist
// that the name covers, or 1 when the name occurs only in the query's title. The share of the
// query's album that its album covers is then added. Example: query artist "A & B" (5 bytes) and
// artists "A" and "B" give (1/5 + 1/5) / 2 = 0.2; with query album "X" and album "X" the score is
// 1.2.
const MusicApiCandidate& MusicApiResult::find_best_match(const MusicApiQuery& query) const {
    const auto length = [](const std::string& text) { return static_cast<float>(text.size()); };
    float best_score = 0.0F;
    const MusicApiCandidate* best = nullptr;
    for (const auto& candidate : candidates) {
        if (!string_contains_insensitive(query.title, candidate.title) || candidate.artists.empty()) {
            continue;
        }
        float score = 0.0F;
        for (const auto& [credit, name] : candidate.artists) {
            if (query.artist && string_contains_insensitive(*query.artist, name)) {
                score += length(name) / length(*query.artist);
            } else if (string_contains_insensitive(query.title, name)) {
                score += 1.0F;
            }
        }
        score /= static_cast<float>(candidate.artists.size());
        if (query.album && string_contains_insensitive(*query.album, candidate.album)) {
            score += length(candidate.album) / length(*query.album);
        }
        // Strictly greater, so a score of 0 never wins and the earlier of equal scores is kept.
        if (score > best_score) {
            best_score = score;
            best = &candidate;
        }
    }
    // Reached when no candidate scored above 0, including when every candidate was skipped for its
    // title or its empty artist list.
    if (best == nullptr) {
        throw ::util::exception("None of the found tracks suitably match the media: " + query.to_string());
    }
    return *best;
}

MusicBrainzApi::MusicBrainzApi(MusicApiOptions options, std::string base_url, std::string cover_art_base_url,
                               std::string user_agent)
    : m_options(options),
      m_base_url(std::move(base_url)),
      m_cover_art_base_url(std::move(cover_art_base_url)),
      m_user_agent(std::move(user_agent)) {
    // Only these three bounds come from the options; the deadline and body size keep the
    // HttpLimits defaults.
    m_limits.connect_timeout = std::chrono::milliseconds(options.connect_timeout);
    m_limits.read_timeout = std::chrono::milliseconds(options.read_write_timeout);
    m_limits.write_timeout = std::chrono::milliseconds(options.read_write_timeout);
}

nlohmann::json MusicBrainzApi::request(const std::string& base_url, const std::string& target,
                                       const char* tag, bool follow_redirects) const {
    // Each call builds its own requester, so concurrent requests share no client state.
    RawRequester requester(base_url, m_limits, follow_redirects);
    RawRequester::Answer answer;
    try {
        answer = requester.get(target, {{"User-Agent", m_user_agent}});
    } catch (const Error& e) {
        // Transport failures become MusicBrainzApiException, with httplib's name for success given
        // as the expected outcome.
        throw MusicBrainzApiException(fmt::format("({}) Failed to perform request: Expected {}, got {}", tag,
                                                  httplib::to_string(httplib::Error::Success), e.what()));
    }
    if (answer.status != 200) {
        throw MusicBrainzApiException(
            fmt::format("({}) Invalid status code: Expected {}, got {}", tag, 200, answer.status));
    }
    const auto content_type = answer.headers.find("Content-Type");
    if (content_type == answer.headers.end()) {
        throw MusicBrainzApiException(fmt::format("({}) Response does not have a content type", tag));
    }
    // A prefix test, so "application/json; charset=utf-8" passes.
    if (!content_type->second.starts_with("application/json")) {
        throw MusicBrainzApiException(fmt::format(" ({}) Unexpected content type: Got {}, expected {}", tag,
                                                  content_type->second, "application/json"));
    }
    return parse_answer(answer.body);
}

nlohmann::json MusicBrainzApi::parse_answer(const std::string& body) {
    // The callback sees every parse event with its depth. Returning true keeps each value, and
    // throwing above max_answer_depth (64) stops the parse before a later copy of the answer could
    // recurse that deep.
    return nlohmann::json::parse(body, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > max_answer_depth) {
            throw MusicBrainzApiException("The answer nests too deeply");
        }
        return true;
    });
}

std::string MusicBrainzApi::query_text(const MusicApiQuery& query) {
    // The title is cut to at most max_pattern_input bytes before the regular expression runs over
    // it; the artist goes in whole and unfiltered.
    const std::string title(::util::string::utf8_prefix(query.title, MusicApiQuery::max_pattern_input));
    // Example: "Song (Live) [2010]" becomes "recording:Song  ", keeping the spaces around the
    // removed parts, and artist X then adds " AND artist:X AND status:official".
    std::string text = "recording:" + std::regex_replace(title, MusicApiQuery::pattern, "");
    if (query.artist) {
        text += " AND artist:" + *query.artist;
    }
    return text + " AND status:official";
}

nlohmann::json MusicBrainzApi::get_recordings(const MusicApiQuery& query) const {
    // Parameters in this order; values percent-encoded, so that no title can add one of its own.
    std::string target = "/ws/2/recording?fmt=json&limit=50&offset=0&query=";
    // The whole query text is one encoded value, so its spaces, colons and ampersands cannot
    // become further parameters.
    target += api::util::encode_url_component(query_text(query));
    return request(m_base_url, target, "RECORDINGS", false);
}

nlohmann::json MusicBrainzApi::get_cover(const std::string& release_group_id) const {
    // The only request that follows redirects; the id is percent-encoded so that it stays one path
    // segment.
    return request(m_cover_art_base_url,
                   "/release-group/" + api::util::encode_url_component(release_group_id), "COVER", true);
}

// Built without any request; the amender adds it only after get_cover() succeeds for the same id.
std::string MusicBrainzApi::front_cover_url(const std::string& release_group_id) const {
    return m_cover_art_base_url + "/release-group/" + api::util::encode_url_component(release_group_id) +
           "/front-250";
}

nlohmann::json MusicBrainzApi::search(const MusicApiQuery& query) {
    return read_recordings(get_recordings(query), query);
}

nlohmann::json MusicBrainzApi::read_recordings(nlohmann::json answer, const MusicApiQuery& query) {
    // First pass: the highest unsigned score among all recordings. Recordings without an unsigned
    // score do not raise it.
    auto& recordings = json_items(json_member(answer, "recordings"));
    std::uint64_t top = 0;
    for (const auto& recording : recordings) {
        if (const auto& score = json_member(recording, "score"); score.is_number_unsigned()) {
            top = std::max(top, score.get<std::uint64_t>());
        }
    }

    MusicApiResult result;
    for (const auto& item : recordings) {
        // An item that is no object throws the JSON type error and fails the whole read, rather
        // than being skipped.
        if (!item.is_object()) {
            (void)item.get<nlohmann::json::object_t>(); // the type error of a recording that is no object
        }
        // Only top-scored recordings, and those without an unsigned score, go on. Example: scores
        // 100, 100 and 87 keep the first two.
        if (const auto& score = json_member(item, "score");
            score.is_number_unsigned() && score.get<std::uint64_t>() < top) {
            continue;
        }
        auto recording = item;
        const auto title = json_text(recording, "title");
        std::vector<std::pair<nlohmann::json, std::string>> artists;
        // Credits are deduplicated by name, and the first credit of each name is kept.
        for (const auto& credit : json_items(json_member(recording, "artist-credit"))) {
            auto name = json_text(credit, "name");
            const bool known = std::any_of(artists.begin(), artists.end(),
                                           [&](const auto& artist) { return artist.second == name; });
            if (!known) {
                artists.emplace_back(credit, std::move(name));
            }
        }
        // A release is accepted when it lists no credits, or when it has no more credits than the
        // recording has distinct names and every credited name is among them. Example: for a
        // recording credited to A and B, a release credited to A passes, and one credited to A and
        // C does not.
        const auto credits_known = [&](const nlohmann::json& release) {
            if (!json_has(release, "artist-credit")) {
                return true;
            }
            const auto& credits = json_items(release["artist-credit"]);
            bool all_known = credits.size() <= artists.size();
            for (const auto& credit : credits) {
                const auto name = json_text(credit, "name");
                all_known = all_known && std::any_of(artists.begin(), artists.end(), [&](const auto& artist) {
                                return artist.second == name;
                            });
            }
            return all_known;
        };
        auto accepted = nlohmann::json::array();
        for (const auto& release : json_items(json_member(recording, "releases"))) {
            (void)json_text(release, "title");
            if (credits_known(release)) {
                accepted.push_back(release);
            }
        }
        // The copy keeps only the accepted releases, and this copy is what search() returns and
        // what the amender takes its first release from.
        recording["releases"] = accepted;
        for (const auto& release : accepted) {
            // One candidate per accepted release, with that release's title as its album; a
            // recording with no accepted release adds none.
            result.candidates.push_back({recording, title, json_text(release, "title"), artists});
        }
    }
    if (result.candidates.empty()) {
        throw MusicBrainzApiException(fmt::format("No tracks found for media: {}", query.to_string()));
    }
    try {
        return result.find_best_match(query).recording;
    } catch (const std::exception& e) {
        throw MusicBrainzApiException(e.what());
    }
}

// The memo calls the base class's search by its qualified name, which bypasses the virtual
// override and so does not re-enter the memo.
MemoizedMusicBrainzApi::MemoizedMusicBrainzApi(std::chrono::milliseconds lifetime, MusicApiOptions options,
                                               std::string base_url, std::string cover_art_base_url,
                                               std::function<Clock::time_point()> now)
    : MusicBrainzApi(options, std::move(base_url), std::move(cover_art_base_url)),
      m_memo([this](const MusicApiQuery& query) { return MusicBrainzApi::search(query); }, lifetime,
             std::move(now)) {}

nlohmann::json MemoizedMusicBrainzApi::search(const MusicApiQuery& query) {
    return m_memo(query);
}

MusicBrainzMediaAmender::MusicBrainzMediaAmender(std::shared_ptr<MemoizedMusicBrainzApi> api)
    : m_api(std::move(api)) {
    if (!m_api) {
        throw std::invalid_argument("The API cannot be null");
    }
}

std::shared_ptr<api::music::AmendData> MusicBrainzMediaAmender::get(const Media& media,
                                                                    std::chrono::milliseconds timeout) {
    // Any timeout other than the greatest is refused before any work is done.
    if (timeout != std::chrono::milliseconds::max()) {
        throw std::runtime_error("setting the timeout is not yet supported");
    }
    const auto& metadata = media.metadata;
    // An unknown or empty artist is rejected here, so it never reaches the search.
    if (!metadata.artist || metadata.artist->empty()) {
        throw MusicBrainzApiException("Cannot search a track without a known artist: " +
                                      to_string(media, false));
    }
    const MusicApiQuery query{metadata.title, metadata.artist, metadata.album};
    const auto recording = m_api->search(query);

    const nlohmann::json* release = nullptr;
    // The first accepted release, or none when the recording lists none.
    if (const auto& releases = json_member(recording, "releases"); releases.is_array() && !releases.empty()) {
        release = &releases.front();
    }
    music::TrackResultBuilder builder(music::TrackIdentity(query.title, query.artist, query.album));
    // The album is filled in only when the media has none and the release has a title.
    if (!metadata.album && release != nullptr && json_has(*release, "title")) {
        builder.set_album(json_text(*release, "title"), false);
    }
    if (!media.cover_url && release != nullptr) {
        const auto& group = json_member(*release, "release-group");
        if (json_has(group, "id")) {
            const auto id = json_text(group, "id");
            try {
                (void)m_api->get_cover(id);
                builder.amend_data.album_covers.push_back(music::AlbumCover(m_api->front_cover_url(id), 250));
            } catch (const std::exception&) {
                // Without its cover art the release just gives no cover.
            }
        }
    }
    // Credited names that the media's artist does not name yet are additional, as for every service.
    for (const auto& credit : json_items(json_member(recording, "artist-credit"))) {
        builder.add_artist(json_text(credit, "name"));
    }
    // The duration is set only when json_unsigned yields a value for the length member.
    if (const auto length = music::json_unsigned(json_member(recording, "length"))) {
        builder.amend_data.duration = length;
    }
    return std::make_shared<api::music::AmendData>(std::move(builder.amend_data));
}

} // namespace api::legacy

// Hashes through a TrackIdentity built from the same three fields, so queries that are equal under
// the defaulted operator== hash alike.
std::size_t
std::hash<api::legacy::MusicApiQuery>::operator()(const api::legacy::MusicApiQuery& query) const noexcept {
    return std::hash<api::music::TrackIdentity>{}(
        api::music::TrackIdentity(query.title, query.artist, query.album));
}
