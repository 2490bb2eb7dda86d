#pragma once

#include <cstdint>
#include <functional>
#include <unordered_set>
#include <variant>

#include "media/media.h"

namespace pipeline {

// How the pipeline decides whether two media differ. It lives beside its implementation in the media
// layer because the pipeline layer builds on media, not the other way round. Immutable; any thread.
template <typename M>
class MediaComparator {
public:
    virtual ~MediaComparator() = default;

    virtual bool equals(const M& a, const M& b) const = 0;
    // Whether every attribute takes part in equals().
    virtual bool compare_all() const = 0;
};

} // namespace pipeline

namespace media {

// Attributes of a Media that a comparison can look at. Consumers name them by number: keep the values.
enum class MediaComparisonAttribute : std::int32_t {
    Title = 0,
    Artist = 1,
    AdditionalArtists = 2,
    Album = 3,
    AlbumArtist = 4,
    Playing = 5,
    Position = 6,
    Duration = 7,
    CoverImage = 8,
    CoverUrl = 9,
    AnimatedCoverUrl = 10,
    Url = 11,
};

// Attribute-wise equality of two media with a tolerance on the current position. Never looks at
// type, created_at, source, animated_cover_first_frame_url or cover_url_guessed. Immutable.
class MediaComparator final : public pipeline::MediaComparator<Media> {
public:
    using Predicate = std::function<bool(MediaComparisonAttribute)>;
    using AttributeSet = std::unordered_set<MediaComparisonAttribute>;

    static constexpr std::int64_t default_position_tolerance = 1000;

    // An empty predicate compares every attribute.
    explicit MediaComparator(Predicate predicate);
    // Compares exactly the attributes in the set.
    explicit MediaComparator(AttributeSet attributes);

    bool check_attribute(MediaComparisonAttribute attribute) const;

    // Cheap attributes first, the cover picture last; positions are compared at one clock reading and
    // count as equal up to and including the tolerance.
    bool equals(const Media& a, const Media& b) const override;
    bool compare_all() const override { return m_compare_all; }

    std::int64_t position_tolerance() const noexcept { return m_position_tolerance; }

private:
    std::variant<Predicate, AttributeSet> m_selection;
    std::int64_t m_position_tolerance = default_position_tolerance;
    bool m_compare_all = false;
};

// Title, artist and album only.
bool same_media_metadata(const MediaMetadata& a, const MediaMetadata& b);

// Same playing flag and duration, and current positions strictly less than `tolerance` apart.
bool same_media_playback(const MediaPlayback& a, const MediaPlayback& b, std::int64_t tolerance);

} // namespace media
