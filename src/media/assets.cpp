/*
 * Builds URLs for images on the live server's static asset path, each with a fixed "?0" query.
 */
#include "media/assets.h"

#include <fmt/format.h>

#include "media/service_endpoints.h"

namespace {

std::string static_asset_url(const std::string& file) {
    return fmt::format("{}/v3/static/{}?{}", media::live_server_base_url(), file, 0);
}

} // namespace

std::string OnlineAsset::url() const {
    return static_asset_url(name);
}

namespace assets {

std::string get_presence_image_url(PresenceImage image) {
    switch (image) {
    case PresenceImage::Playing:
        return static_asset_url("playing.128.png");
    case PresenceImage::Paused:
        return static_asset_url("paused.128.png");
    case PresenceImage::CompactDisc:
        return static_asset_url("cd.128.png");
    case PresenceImage::MusicNote:
        return static_asset_url("music-note.128.png");
    case PresenceImage::Logo:
        // The logo shares the fallback below with every value outside the enumeration, so both
        // give corvala.128.png.
        break;
    }
    return static_asset_url("corvala.128.png");
}

} // namespace assets
