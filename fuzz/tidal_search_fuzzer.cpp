// TIDAL's search and cover-art answers come from the network, and so does the cover-art link that the
// second request follows.

#include "api/error.h"
#include "api/music/tidal_api.h"
#include "music_answer_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto path = api::music::TidalApi::cover_art_path(fuzz::text_of(data, size));
        fuzz::require(path.starts_with("/v2/") && path.find("..") == std::string::npos &&
                          path.find_first_of("\r\n ?#\\") == std::string::npos,
                      "a cover-art path stays on the service");
    } catch (const api::Error&) {
    }

    const auto answer = fuzz::answer_of(data, size);
    if (answer.is_discarded()) {
        return 0;
    }
    for (const auto& query : fuzz::music_queries) {
        try {
            const auto result = api::music::TidalApi::read_search_answer(answer, query.identity);
            fuzz::require_sound(result);
            // The same answer read as cover art of the best match.
            api::music::TidalApi::read_cover_art(answer, result->best_match());
        } catch (const std::exception&) {
        }
    }
    return 0;
}
