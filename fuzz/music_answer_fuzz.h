#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/music/search_result.h"
#include "api/music/track_identity.h"
#include "fuzz_support.h"

// What the fuzz targets of the music-service answers share: the input read as JSON, the queries they
// search with, and the properties every search result has.
namespace fuzz {

// The input as JSON; discarded (nothing to do) when it is none.
inline nlohmann::json answer_of(const std::uint8_t* data, std::size_t size) {
    return nlohmann::json::parse(text_of(data, size), nullptr, false);
}

// A full query and a title alone, with and without a country.
struct MusicQuery {
    api::music::TrackIdentity identity;
    std::optional<std::string> country;
};

inline const MusicQuery music_queries[] = {
    {api::music::TrackIdentity("Harbour Lights", "Mira Sol", "Paper Lanterns"), std::nullopt},
    {api::music::TrackIdentity("Harbour Lights"), std::string("DE")},
};

// Reads the input's JSON with `read(answer, query)` for each query; a read that throws refused the
// answer, which is all right.
template <typename Read>
int read_with_every_query(const std::uint8_t* data, std::size_t size, Read read) {
    const auto answer = answer_of(data, size);
    if (answer.is_discarded()) {
        return 0;
    }
    for (const auto& query : music_queries) {
        try {
            read(answer, query);
        } catch (const std::exception&) {
        }
    }
    return 0;
}

// Every track of a result was validated, and the best match is one of them with a title.
inline void require_sound(const std::shared_ptr<api::music::SearchResult>& result, bool validated = true) {
    require(result != nullptr, "a result is returned");
    const auto& tracks = result->tracks();
    const auto& best = result->best_match();
    require(&best >= tracks.data() && &best < tracks.data() + tracks.size(), "the best match is a track");
    require(!best.title.empty(), "the best match has a title");
    for (const auto& track : tracks) {
        require(!validated || (!track.title.empty() && !track.artists.empty() && !track.album.empty()),
                "every track is complete");
    }
}

} // namespace fuzz
