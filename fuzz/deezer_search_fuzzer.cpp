// Deezer's track and podcast search answers come from the network.

#include "api/music/deezer_api.h"
#include "music_answer_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The track and podcast readings run on the same answer for each query; the track reading's
    // own catch keeps a refusal there from skipping the podcast reading, whose throws the shared
    // helper catches instead.
    return fuzz::read_with_every_query(data, size, [](const auto& answer, const fuzz::MusicQuery& query) {
        // The track reading refusing the answer leaves the podcast reading to try.
        try {
            fuzz::require_sound(
                api::music::DeezerApi::read_track_answer(answer, query.identity, query.country));
        } catch (const std::exception&) {
        }
        const auto podcast =
            api::music::DeezerApi::read_podcast_answer(answer, query.identity, query.country);
        // Finding no podcast still returns a result, holding one empty music track with no URL or
        // covers; its best match has no title, so it is checked here rather than by require_sound.
        if (podcast->empty()) {
            const auto& none = podcast->best_match().amend_data;
            fuzz::require(podcast->tracks().size() == 1 && none.type == MediaType::Music && !none.url &&
                              none.album_covers.empty(),
                          "\"not found\" is one empty track");
            return;
        }
        // Podcast tracks are not held to the completeness rule, only to a titled best match that
        // is one of the tracks.
        fuzz::require_sound(podcast, false);
        fuzz::require(podcast->best_match().amend_data.type == MediaType::Podcast, "a podcast result is one");
    });
}
