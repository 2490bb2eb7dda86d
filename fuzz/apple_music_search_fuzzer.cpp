// The Apple Music catalogue's search answers come from the network.

#include "api/music/apple_music_amp_api.h"
#include "music_answer_fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::read_with_every_query(data, size, [](const auto& answer, const fuzz::MusicQuery& query) {
        fuzz::require_sound(api::music::AppleMusicAmpApi::read_answer(answer, query.identity, query.country));
    });
}
