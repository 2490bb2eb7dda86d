/*
 * Builds the cover-amender options the application uses: PNG output at quality 80, a
 * transparency-aware center crop, a 0.5 opaque ratio, a 100-pixel preferred cover and a
 * five-minute cache.
 */
#pragma once

#include <chrono>

#include "api/quorl_media_amender.h"

namespace test::quorl {

// The cover options the application gives the cover amender.
inline api::QuorlMediaAmender::Options application_cover_options() {
    api::QuorlMediaAmender::Options options;
    options.target_content_type = "image/png";
    options.quality = 80;
    options.compression = 100;
    options.optimize = true;
    options.center_crop = true;
    options.center_crop_transparency = true;
    options.min_opaque_ratio = 0.5F;
    options.preferred_album_cover_size = 100;
    options.max_cache_duration = std::chrono::seconds(300);
    return options;
}

} // namespace test::quorl
