// MusicBrainz's recordings answers come from the network.

#include "api/legacy/musicbrainz_api.h"
#include "music_answer_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_log();
    return 0;
}

// The same bytes serve twice: as a player's title for the query text, and as the answer text that
// is parsed below.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Titles come from players: the query text is built from whatever they report.
    (void)api::legacy::MusicBrainzApi::query_text({std::string(fuzz::text_of(data, size)), "Mira Sol"});

    nlohmann::json answer;
    try {
        // Text that parse_answer refuses, by any std::exception, ends the run before any reading.
        answer = api::legacy::MusicBrainzApi::parse_answer(std::string(fuzz::text_of(data, size)));
    } catch (const std::exception&) {
        return 0;
    }
    // One query names an album, the other has none and an artist that joins two names with "&".
    for (const auto& query : {api::legacy::MusicApiQuery{"Harbour Lights", "Mira Sol", "Paper Lanterns"},
                              api::legacy::MusicApiQuery{"Harbour Lights", "Mira Sol & The Tides"}}) {
        try {
            // Reading may refuse the answer by throwing; a recording that is returned must be a
            // JSON object.
            const auto recording = api::legacy::MusicBrainzApi::read_recordings(answer, query);
            fuzz::require(recording.is_object(), "the best recording is an object");
        } catch (const std::exception&) {
        }
    }
    return 0;
}
