/*
 * Formats a track identity as message text and as search text, derives a result limit from its
 * length, and hashes it for std::hash. The hash mixes the title with the artist and then the album
 * in a fixed order, so equal identities hash equally, as the defaulted operator== requires.
 */
#include "api/music/track_identity.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "util/string.h"

namespace api::music {

namespace {

constexpr std::uint64_t golden_ratio = 0x9e3779b9;

std::uint64_t part_hash(const std::optional<std::string>& value) {
    // An absent part adds the constant alone, and a present part adds its string hash plus the
    // constant.
    return value ? std::hash<std::string>{}(*value) + golden_ratio : golden_ratio;
}

void combine(std::uint64_t& h, std::uint64_t part) {
    // The shifts and XOR spread each part's bits, so the order of title, artist and album changes
    // the result.
    h ^= part + (h << 6) + (h >> 2);
}

} // namespace

std::string TrackIdentity::to_string() const {
    std::string text = title;
    if (artist) {
        text += " by " + *artist;
    }
    if (album) {
        text += " on " + *album;
    }
    return text;
}

std::string TrackIdentity::format_artist_title(std::size_t max_length) const {
    if (max_length == 0) {
        if (artist && !artist->empty()) {
            return fmt::format("{} - {}", *artist, title);
        }
        return title;
    }
    // With m = 100, the title is cut to 50 bytes and the artist to 50. The joined text, up to 103
    // bytes with " - ", is then cut back to 100, which trims the title's end. Without an artist
    // the title alone keeps at most 50 bytes.
    const auto title_part = ::util::string::utf8_prefix(title, max_length / 2);
    const std::string_view artist_text = artist ? std::string_view(*artist) : std::string_view();
    const auto artist_part = ::util::string::utf8_prefix(artist_text, max_length - max_length / 2);
    if (artist_part.empty()) {
        return std::string(title_part);
    }
    const std::string text = fmt::format("{} - {}", artist_part, title_part);
    return std::string(::util::string::utf8_prefix(text, max_length));
}

std::size_t TrackIdentity::determine_result_limit(std::size_t long_limit, std::size_t short_limit) const {
    const std::size_t n = title.size() + (artist ? artist->size() : 0);
    // h rises by 0.125 per byte after the first and stops at 3 (25 bytes), then is scaled to 0..1.
    // For 13 bytes with (25, 50): h = 1.5 / 3 = 0.5, so the limit is 37.5, truncated to 37.
    float h = n >= 1 ? static_cast<float>(n - 1) * 0.125F : 0.0F;
    h = std::min(h, 3.0F);
    h = h > 0.0F ? h / 3.0F : 0.0F;
    const auto long_value = static_cast<float>(long_limit);
    const auto short_value = static_cast<float>(short_limit);
    float limit = 0.0F;
    if (long_limit == 0 || short_limit == 0) {
        limit = long_value * h + (1.0F - h) * short_value;
    } else {
        limit = short_value + h * (long_value - short_value);
    }
    return static_cast<std::size_t>(limit);
}

} // namespace api::music

std::size_t
std::hash<api::music::TrackIdentity>::operator()(const api::music::TrackIdentity& identity) const noexcept {
    std::uint64_t h = std::hash<std::string>{}(identity.title) + api::music::golden_ratio;
    api::music::combine(h, api::music::part_hash(identity.artist));
    api::music::combine(h, api::music::part_hash(identity.album));
    return static_cast<std::size_t>(h);
}
