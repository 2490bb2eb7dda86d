/*
 * Stores music-service amender options after dropping any preferred cover size that is zero or
 * negative; for example, 0 or -64 becomes absent, so the service's own size applies.
 */
#include "definitions/amenders/music_api_amender_options.h"

namespace definitions::amenders {

void store_hook_options(pipeline::WithHookOptions<MusicApiAmenderOptions>& target,
                        MusicApiAmenderOptions options) {
    for (auto* size : {&options.preferred_album_cover_size, &options.preferred_animated_cover_size}) {
        if (size->has_value() && **size <= 0) {
            size->reset();
        }
    }
    target.set_options(std::move(options));
}

} // namespace definitions::amenders
