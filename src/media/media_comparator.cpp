/*
 * Decides whether two media are equal attribute by attribute, either for a chosen set of
 * attributes or for those a predicate accepts, an empty predicate meaning all of them. equals()
 * asks check_attribute() for each attribute in a fixed order and stops at the first difference.
 * The helpers handle optional cover URLs, shared cover holders and position distances. The free
 * functions give fixed comparisons that need no comparator object.
 */
#include "media/media_comparator.h"

#include <cstdlib>

namespace media {

namespace {

// Two absent URLs are equal, and one absent with one present are not; present ones must agree in
// url, album and format.
bool same_cover_url(const std::optional<MediaCoverUrl>& a, const std::optional<MediaCoverUrl>& b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a.has_value() || (a->url == b->url && a->album == b->album && a->format == b->format);
}

// Two null holders are equal and a single null is not; the same holder is equal without asking its
// operator==, which never loads a picture.
bool same_cover_image(const std::shared_ptr<LazyMediaCoverImage>& a,
                      const std::shared_ptr<LazyMediaCoverImage>& b) {
    if (!a || !b) {
        return !a && !b;
    }
    return a == b || *a == *b;
}

// Absolute distance: 4200 and 3000 give 1200 in either order.
std::int64_t position_difference(std::int64_t a, std::int64_t b) {
    return a > b ? a - b : b - a;
}

} // namespace

MediaComparator::MediaComparator(Predicate predicate)
    : m_selection(std::move(predicate)),
      m_compare_all(!std::get<Predicate>(m_selection)) {}

// m_compare_all stays false here, so compare_all() reports false even for a set that holds every
// attribute.
MediaComparator::MediaComparator(AttributeSet attributes) : m_selection(std::move(attributes)) {}

bool MediaComparator::check_attribute(MediaComparisonAttribute attribute) const {
    if (m_compare_all) {
        return true;
    }
    if (const auto* set = std::get_if<AttributeSet>(&m_selection)) {
        return set->contains(attribute);
    }
    const auto& predicate = std::get<Predicate>(m_selection);
    return predicate && predicate(attribute);
}

bool MediaComparator::equals(const Media& a, const Media& b) const {
    using A = MediaComparisonAttribute;
    const auto& ma = a.metadata;
    const auto& mb = b.metadata;
    const auto& pa = a.playback;
    const auto& pb = b.playback;

    if (check_attribute(A::Title) && ma.title != mb.title) {
        return false;
    }
    if (check_attribute(A::Artist) && ma.artist != mb.artist) {
        return false;
    }
    if (check_attribute(A::AdditionalArtists) && ma.additional_artists != mb.additional_artists) {
        return false;
    }
    if (check_attribute(A::Album) && ma.album != mb.album) {
        return false;
    }
    if (check_attribute(A::AlbumArtist) && ma.album_artist != mb.album_artist) {
        return false;
    }
    if (check_attribute(A::Playing) && pa.playing != pb.playing) {
        return false;
    }
    if (check_attribute(A::Position)) {
        // Both positions are extrapolated to the same instant; with the default tolerance 1000,
        // positions 5000 and 6000 differ by 1000, which is not above it, so they count as equal.
        const auto now = now_ms();
        if (position_difference(pa.current_position(now), pb.current_position(now)) > m_position_tolerance) {
            return false;
        }
    }
    if (check_attribute(A::Duration) && pa.duration != pb.duration) {
        return false;
    }
    if (check_attribute(A::CoverUrl) && !same_cover_url(a.cover_url, b.cover_url)) {
        return false;
    }
    if (check_attribute(A::AnimatedCoverUrl) && !same_cover_url(a.animated_cover_url, b.animated_cover_url)) {
        return false;
    }
    if (check_attribute(A::Url) && a.url != b.url) {
        return false;
    }
    if (check_attribute(A::CoverImage) && !same_cover_image(a.cover_image, b.cover_image)) {
        return false;
    }
    return true;
}

bool same_media_metadata(const MediaMetadata& a, const MediaMetadata& b) {
    return a.title == b.title && a.artist == b.artist && a.album == b.album;
}

bool same_media_playback(const MediaPlayback& a, const MediaPlayback& b, std::int64_t tolerance) {
    if (a.playing != b.playing || a.duration != b.duration) {
        return false;
    }
    // Each position is taken at its own clock reading, and the test is strict: a difference of
    // exactly the tolerance counts as different, unlike in equals().
    const auto position_a = a.current_position();
    const auto position_b = b.current_position();
    return position_difference(position_a, position_b) < tolerance;
}

} // namespace media
