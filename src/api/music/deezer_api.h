#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/music/abstract_api.h"

namespace api::music {

// The production origin of Deezer's API.
inline constexpr const char* default_deezer_api_base_url = "https://api.deezer.com";

// Looks an item up in Deezer's public search, which needs no credentials: as a track first and, when
// that fails, as an episode of a podcast named like the query's artist (or album).
class DeezerApi final : public AbstractHttpJsonApi {
public:
    // Sends nothing.
    explicit DeezerApi(const std::string& base_url = default_deezer_api_base_url);

    // The podcast search: one track whose album is the podcast named exactly like the query's artist,
    // else its album; without such a podcast, one empty track (SearchResult::empty(): "not found").
    // Throws api::Error "Failed to search podcast: No artist or album name".
    std::shared_ptr<SearchResult> search_podcast(const TrackIdentity& identity);

    // The tracks of a track search answer and the result of a podcast search answer, links made
    // region-neutral for `country`; they throw as the searches do.
    static std::shared_ptr<SearchResult> read_track_answer(const nlohmann::json& answer,
                                                           const TrackIdentity& identity,
                                                           const std::optional<std::string>& country);
    static std::shared_ptr<SearchResult> read_podcast_answer(const nlohmann::json& answer,
                                                             const TrackIdentity& identity,
                                                             const std::optional<std::string>& country);

protected:
    // The track search, else the podcast search. When both fail, throws api::Error "<why the track
    // search failed>; <why the podcast search failed>". The podcast search's empty result ("not
    // found", which a memo keeps) is returned only when the track search's answer was read; after a
    // failed exchange or an answer that cannot be read it is the failure "<why the track search
    // failed>; Failed to search podcast: No podcast named <name>".
    std::shared_ptr<SearchResult> perform(const TrackIdentity& identity) override;

private:
    // Fails with api::Error "Deezer API error: <type>: <message> (code <code>)" for an answer that
    // holds Deezer's error object in place of the data (it comes with status 200).
    nlohmann::json send_search(const std::string& path, const std::string& text);
};

} // namespace api::music
