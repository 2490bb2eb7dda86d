#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "media/media_player.h"

namespace media {

// The players through which one media is reached: never empty, at most one player per interface.
// Two sources are equal when their players' identifiers are equal position by position; names,
// details and the selection take no part.
struct MediaSource {
    static constexpr std::uint64_t no_selection = ~std::uint64_t{0};

    std::vector<MediaPlayer> players;
    std::uint64_t selected = no_selection;

    // Throw std::invalid_argument "Identifiers cannot be empty" for an empty list and the
    // std::runtime_error of verify() for two players of one interface.
    explicit MediaSource(MediaPlayer player);
    explicit MediaSource(const std::vector<MediaPlayer>& players);
    MediaSource(std::initializer_list<MediaPlayer> players);

    // Throws std::runtime_error "Multiple players for the same platform: ..." naming the later and
    // the earlier player of the first interface that occurs twice.
    void verify() const;

    // The player at `selected`, or the first player when none (or an index out of range) is selected.
    const MediaPlayer& selected_player() const;

    std::size_t hash() const noexcept;

    friend bool operator==(const MediaSource& a, const MediaSource& b) noexcept;
};

} // namespace media

template <>
struct std::hash<media::MediaSource> {
    std::size_t operator()(const media::MediaSource& source) const noexcept { return source.hash(); }
};
