#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

// An encoded cover picture as a player delivered it. Never changed after construction.
struct MediaCoverImage {
    struct ConversionOptions {
        ConversionOptions() = default;
        explicit ConversionOptions(std::string content_type_) : content_type(std::move(content_type_)) {}

        std::string content_type; // MIME type to encode to; must not be empty
        std::optional<std::int32_t> quality;
        std::optional<std::int32_t> compression;
        bool optimized_write = false;
        // May move and shrink the crop rectangle (x, y, width, height) within the source picture.
        std::function<void(const MediaCoverImage& source, std::uint64_t& x, std::uint64_t& y,
                           std::uint64_t& width, std::uint64_t& height)>
            crop;
        // May change the target size; the picture is scaled to fit inside it, keeping its aspect ratio.
        std::function<void(std::uint64_t& width, std::uint64_t& height)> resize;
    };

    std::vector<std::uint8_t> data;
    std::optional<std::string> content_type; // absent when the player did not say

    MediaCoverImage() = default;
    MediaCoverImage(std::vector<std::uint8_t> data, std::optional<std::string> content_type);

    // Decodes, crops, scales and re-encodes into a new picture of `options.content_type`. With
    // `ignore_input_type` the decoder detects the input format itself. Throws util::exception when
    // a content type has no image format or the data cannot be decoded; a failed encode yields a
    // picture with empty or partial data.
    std::shared_ptr<MediaCoverImage> convert(const ConversionOptions& options,
                                             bool ignore_input_type = false) const;

    // The largest square (x, y, side) in the centre of the decoded picture that has no transparent
    // margin. Throws std::runtime_error when there is none, also for an undecodable picture.
    std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> determine_largest_opaque_center_square() const;

    friend bool operator==(const MediaCoverImage& a, const MediaCoverImage& b) noexcept {
        return a.content_type == b.content_type && a.data == b.data;
    }
};

// Produces a cover on first use. `id` identifies the content (it is compared when the pictures are
// not both loaded yet). `load` may throw; it is never called twice at the same time for one holder.
class MediaCoverLoader {
public:
    explicit MediaCoverLoader(std::string id) : m_id(std::move(id)) {}
    virtual ~MediaCoverLoader() = default;

    const std::string& id() const noexcept { return m_id; }
    virtual std::shared_ptr<const MediaCoverImage> load() = 0;

private:
    std::string m_id;
};

// The cover that a Media points to, shared by every copy of it and so by several threads. Once
// loaded it never changes again.
class LazyMediaCoverImage {
public:
    // Throws std::invalid_argument "the cover cannot be null".
    explicit LazyMediaCoverImage(std::shared_ptr<const MediaCoverImage> image);
    // Throws std::invalid_argument "the loader cannot be null".
    explicit LazyMediaCoverImage(std::shared_ptr<MediaCoverLoader> loader);

    LazyMediaCoverImage(const LazyMediaCoverImage&) = delete;
    LazyMediaCoverImage& operator=(const LazyMediaCoverImage&) = delete;

    // Loads on first use, under the holder's lock. Throws std::runtime_error "the loader returned
    // null", or whatever the loader throws; a failed load leaves the holder unloaded for a retry.
    std::shared_ptr<const MediaCoverImage> get();

    bool loaded() const noexcept { return m_loaded.load(); }

    // The loader's id, absent when there is no loader.
    std::optional<std::string> content_id() const;

    // Never loads or decodes: identical or equal pictures when both are loaded, else equal content ids.
    friend bool operator==(const LazyMediaCoverImage& a, const LazyMediaCoverImage& b);

private:
    std::shared_ptr<MediaCoverLoader> m_loader;
    std::mutex m_mutex;
    std::atomic<bool> m_loaded{false};
    std::shared_ptr<const MediaCoverImage> m_image; // written once, before m_loaded is set
};
