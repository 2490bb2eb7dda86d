#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace api::music {

// A cover image by address, with the edge in pixels of the square image when the service tells it.
struct AlbumCover {
    std::string url;
    std::optional<std::uint64_t> size; // animated covers usually have none

    // Throws std::invalid_argument "The album cover size must be greater than zero" for size 0.
    AlbumCover(std::string url, std::optional<std::uint64_t> size = std::nullopt);

    friend bool operator==(const AlbumCover&, const AlbumCover&) = default;
};

// The images of one cover in the order the client added them.
class AlbumCoverSizes {
public:
    AlbumCoverSizes() = default;
    AlbumCoverSizes(std::initializer_list<AlbumCover> covers) : m_covers(covers) {}

    void push_back(AlbumCover cover) { m_covers.push_back(std::move(cover)); }
    bool empty() const noexcept { return m_covers.empty(); }
    std::size_t size() const noexcept { return m_covers.size(); }
    const AlbumCover& operator[](std::size_t index) const { return m_covers[index]; }
    auto begin() const noexcept { return m_covers.begin(); }
    auto end() const noexcept { return m_covers.end(); }

    // The entry that best serves `target_size`: the smallest at or above it, else the largest; the
    // earlier of equal sizes; a missing size counts as 0. Throws api::Error "No album cover images"
    // when the list is empty.
    const AlbumCover& get(std::uint64_t target_size) const;

    friend bool operator==(const AlbumCoverSizes&, const AlbumCoverSizes&) = default;

private:
    std::vector<AlbumCover> m_covers;
};

} // namespace api::music
