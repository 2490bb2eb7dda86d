// The Spotify Web API's search answers come from the network.

#include "api/music/spotify_api.h"
#include "music_answer_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_log();
    return 0;
}

// The shared queries are read here as read_with_every_query would read them; a parse failure ends
// the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto answer = fuzz::answer_of(data, size);
    if (answer.is_discarded()) {
        return 0;
    }
    for (const auto& query : fuzz::music_queries) {
        try {
            // A read that throws refused the answer; a returned result needs complete tracks and a
            // titled best match among them.
            fuzz::require_sound(api::music::SpotifyApi::read_answer(answer, query.identity, query.country));
        } catch (const std::exception&) {
        }
    }
    return 0;
}
