#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/http_limits.h"
#include "api/music/amend_data.h"
#include "media/media.h"
#include "media/media_amender.h"
#include "util/exception.h"
#include "util/memoized.h"

// The older metadata path over the MusicBrainz web service and its cover-art archive, used by the
// legacy presence controller only; the pipeline's amenders use the clients of api/music.
namespace api::legacy {

// The production origins of the MusicBrainz web service and of the cover-art archive.
inline constexpr const char* default_musicbrainz_base_url = "https://musicbrainz.org";
inline constexpr const char* default_cover_art_base_url = "https://coverartarchive.org";
inline constexpr const char* default_user_agent = "Corvala/2.3.2 (app.corvala.desktop; Corvala)";

// What a player reported about a track. Compared and hashed byte for byte.
struct MusicApiQuery {
    std::string title{};
    std::optional<std::string> artist{};
    std::optional<std::string> album{};

    // Parts in parentheses or square brackets with their brackets, single brackets, and line breaks:
    // what is taken out of a title before it is searched for.
    static const std::regex pattern;
    // Only this much of a title meets the pattern: the matcher recurses once per character.
    static constexpr std::size_t max_pattern_input = 1024;

    // "<title>[ by <artist>][ on <album>]".
    std::string to_string() const;

    friend bool operator==(const MusicApiQuery&, const MusicApiQuery&) = default;
};

// One recording of a search on one of its releases.
struct MusicApiCandidate {
    nlohmann::json recording;
    std::string title;
    std::string album;                                           // the release's title
    std::vector<std::pair<nlohmann::json, std::string>> artists; // each credit with its name
};

// The candidates of one search, in the order they were built.
struct MusicApiResult {
    std::vector<MusicApiCandidate> candidates;

    // The candidate whose title the query's title contains and whose artists and release best cover
    // the query's. Throws util::exception "None of the found tracks suitably match the media: <query>".
    const MusicApiCandidate& find_best_match(const MusicApiQuery& query) const;
};

struct MusicApiOptions {
    std::int64_t connect_timeout = 2000;    // ms
    std::int64_t read_write_timeout = 8000; // ms
    std::int64_t cache_lifetime = 3600;     // s
};

class MusicApi {
public:
    virtual ~MusicApi() = default;
    // The recording that best matches the query, as the service describes it.
    virtual nlohmann::json search(const MusicApiQuery& query) = 0;
};

template <typename Exception, typename Result>
class BaseMusicApi : public MusicApi {};

class MusicBrainzApiException : public ::util::prefixed_exception {
public:
    using ::util::prefixed_exception::prefixed_exception;
    const char* prefix() const noexcept override { return "MusicBrainz API error:"; }
};

// Searches recordings on MusicBrainz. Every request has a client of its own, so searches for
// different queries may run at the same time. Failures are MusicBrainzApiException ("(<request>)
// Failed to perform request: Expected Success, got <error>", "(<request>) Invalid status code:
// Expected 200, got <status>", "(<request>) Response does not have a content type", " (<request>)
// Unexpected content type: Got <type>, expected application/json"), JSON errors as they are.
class MusicBrainzApi : public BaseMusicApi<MusicBrainzApiException, void> {
public:
    explicit MusicBrainzApi(MusicApiOptions options, std::string base_url = default_musicbrainz_base_url,
                            std::string cover_art_base_url = default_cover_art_base_url,
                            std::string user_agent = default_user_agent);

    // The recordings search ("RECORDINGS").
    nlohmann::json get_recordings(const MusicApiQuery& query) const;
    // The cover art of a release group ("COVER"); redirects are followed.
    nlohmann::json get_cover(const std::string& release_group_id) const;
    // The best recording, with only the releases that credit no other artists than it.
    nlohmann::json search(const MusicApiQuery& query) override;

    // The Lucene query of the search: "recording:<title without brackets>[ AND artist:<artist>] AND
    // status:official".
    static std::string query_text(const MusicApiQuery& query);
    // An answer's body as JSON. Recordings are copied (into candidates, out of the memo), and a copy
    // recurses once per level: an answer nested deeper than `max_answer_depth` levels throws
    // MusicBrainzApiException "The answer nests too deeply"; a body that is no JSON, the JSON
    // library's parse error.
    static nlohmann::json parse_answer(const std::string& body);
    static constexpr int max_answer_depth = 64;
    // The best recording of a recordings answer; throws as search() does.
    static nlohmann::json read_recordings(nlohmann::json answer, const MusicApiQuery& query);

    // The address of a release group's front cover of 250 pixels.
    std::string front_cover_url(const std::string& release_group_id) const;

    const MusicApiOptions& options() const noexcept { return m_options; }

private:
    nlohmann::json request(const std::string& base_url, const std::string& target, const char* tag,
                           bool follow_redirects) const;

    MusicApiOptions m_options;
    HttpLimits m_limits;
    std::string m_base_url;
    std::string m_cover_art_base_url;
    std::string m_user_agent;
};

// The same searches through a memo: each query once per lifetime, failures not kept.
class MemoizedMusicBrainzApi : public MusicBrainzApi {
public:
    using Clock = std::chrono::steady_clock;

    MemoizedMusicBrainzApi(std::chrono::milliseconds lifetime, MusicApiOptions options,
                           std::string base_url = default_musicbrainz_base_url,
                           std::string cover_art_base_url = default_cover_art_base_url,
                           std::function<Clock::time_point()> now = &Clock::now);

    nlohmann::json search(const MusicApiQuery& query) override;

private:
    ::util::Memoized<nlohmann::json(MusicApiQuery)> m_memo;
};

// Completes a media item from MusicBrainz: the album of the best recording's first release when the
// media has none, its front cover when the media has no cover address, the artists the media does
// not name, and the duration.
class MusicBrainzMediaAmender final : public media::MediaAmender<std::shared_ptr<api::music::AmendData>> {
public:
    // Throws std::invalid_argument "The API cannot be null".
    explicit MusicBrainzMediaAmender(std::shared_ptr<MemoizedMusicBrainzApi> api);

    // `timeout` must be the greatest duration (a search is not limited), else std::runtime_error
    // "setting the timeout is not yet supported". Throws MusicBrainzApiException "Cannot search a
    // track without a known artist: <media>" before any request, and what the search throws.
    std::shared_ptr<api::music::AmendData> get(const Media& media,
                                               std::chrono::milliseconds timeout) override;

private:
    std::shared_ptr<MemoizedMusicBrainzApi> m_api;
};

} // namespace api::legacy

template <>
struct std::hash<api::legacy::MusicApiQuery> {
    std::size_t operator()(const api::legacy::MusicApiQuery& query) const noexcept;
};
