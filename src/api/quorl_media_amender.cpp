/*
 * Publishes a media item's cover through the content proxy as a small converted image. The
 * constructor checks the options and copies them into a conversion description. That description's
 * crop and resize callbacks call back into transform_crop and transform_dimensions on this object.
 * get loads the lazy cover, converts it, wraps the bytes in a buffer source under a fresh random
 * path and registers it with the client. The returned QuorlAmendResult keeps the content handle
 * and writes its URL into a media item on apply.
 */
#include "api/quorl_media_amender.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include <openssl/rand.h>

namespace api {

namespace {

// Eight lower-case hexadecimal digits from the cryptographic generator.
std::string random_path() {
    unsigned char bytes[4];
    // RAND_bytes returns 1 only on success; any other result throws, so no path is built from
    // unfilled bytes.
    if (RAND_bytes(bytes, sizeof(bytes)) != 1) {
        throw std::runtime_error("Failed to generate a random content path");
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string path;
    for (const unsigned char byte : bytes) {
        // High nibble first: the byte 0x3c yields '3' then 'c', so four bytes always give eight
        // characters.
        path += hex[byte >> 4];
        path += hex[byte & 0xf];
    }
    return path;
}

} // namespace

QuorlMediaAmender::Options program_cover_options() {
    QuorlMediaAmender::Options options;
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

void QuorlAmendResult::apply(Media& media) const {
    media.cover_url = MediaCoverUrl(m_handle->url(), media.metadata.album, MediaCoverFormat::Unspecified);
    media.cover_url_guessed = false;
}

QuorlMediaAmender::QuorlMediaAmender(std::shared_ptr<quorl::IClient> client, Options options)
    : m_client(std::move(client)),
      m_options(std::move(options)) {
    if (m_options.target_content_type.empty()) {
        throw std::runtime_error("the target content type cannot be empty");
    }
    // A size of zero would let transform_dimensions cut a side down to nothing.
    if (m_options.preferred_album_cover_size.has_value() && *m_options.preferred_album_cover_size == 0) {
        throw std::runtime_error("the preferred album cover size must be larger than zero");
    }
    if (m_options.center_crop_transparency && !m_options.center_crop) {
        throw std::runtime_error("cannot center crop transparency without center-cropping");
    }
    m_conversion.content_type = m_options.target_content_type;
    m_conversion.quality = m_options.quality;
    m_conversion.compression = m_options.compression;
    m_conversion.optimized_write = m_options.optimize;
    // The callbacks capture this, so they read m_options at each conversion and are bound to this
    // very object.
    m_conversion.crop = [this](const MediaCoverImage& image, std::uint64_t& x, std::uint64_t& y,
                               std::uint64_t& width,
                               std::uint64_t& height) { transform_crop(image, x, y, width, height); };
    m_conversion.resize = [this](std::uint64_t& width, std::uint64_t& height) {
        transform_dimensions(width, height);
    };
}

// Narrows the crop rectangle in place. Without the transparency path, a 300×200 image becomes x =
// 50 with width and height 200, and a 200×300 image becomes y = 50 with width and height 200; x
// and y are assigned, not added to.
void QuorlMediaAmender::transform_crop(const MediaCoverImage& image, std::uint64_t& x, std::uint64_t& y,
                                       std::uint64_t& width, std::uint64_t& height) const {
    if (!m_options.center_crop) {
        return;
    }
    // A JPEG stream cannot hold transparency: no need to decode it a second time to look for some.
    const bool jpeg =
        image.data.size() >= 3 && image.data[0] == 0xff && image.data[1] == 0xd8 && image.data[2] == 0xff;
    if (m_options.center_crop_transparency && !jpeg) {
        try {
            const auto [square_x, square_y, side] = image.determine_largest_opaque_center_square();
            // With a ratio of 0.5 and a 300×200 image, an opaque square of side 100 or more is
            // taken; a side of 90 falls through to the plain centre crop.
            if (static_cast<float>(side) >=
                m_options.min_opaque_ratio * static_cast<float>(std::min(width, height))) {
                x = square_x;
                y = square_y;
                width = side;
                height = side;
                return;
            }
        } catch (const std::exception&) {
            // No opaque square: the plain centre crop below.
        }
    }
    if (width == height) {
        return;
    }
    if (width < height) {
        y = (height - width) / 2;
        height = width;
    } else {
        x = (width - height) / 2;
        width = height;
    }
}

// Caps sizes in place. With centre cropping both sides are capped, so a 500×500 square with size
// 100 becomes 100×100. Otherwise only the shorter side is capped, and an image with equal sides is
// left as it is.
void QuorlMediaAmender::transform_dimensions(std::uint64_t& width, std::uint64_t& height) const {
    if (!m_options.preferred_album_cover_size.has_value()) {
        return;
    }
    const std::uint64_t size = *m_options.preferred_album_cover_size;
    if (m_options.center_crop) {
        width = std::min(size, width);
        height = std::min(size, height);
    } else if (width < height) {
        width = std::min(size, width);
    } else if (height < width) {
        height = std::min(size, height);
    }
}

QuorlAmendResult QuorlMediaAmender::get(const Media& media, std::chrono::milliseconds timeout) {
    return get(media.cover_image, timeout);
}

QuorlAmendResult QuorlMediaAmender::get(const std::shared_ptr<LazyMediaCoverImage>& cover,
                                        std::chrono::milliseconds timeout) {
    if (!cover) {
        throw std::runtime_error("no cover or loader");
    }
    std::shared_ptr<const MediaCoverImage> image;
    try {
        // Loading may throw; the error is rethrown with the content id, or "?" when the cover has
        // none.
        image = cover->get();
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("Failed to lazy load image for proxy:") +
                                 " content_id=" + cover->content_id().value_or("?") + ": " + e.what());
    }

    std::shared_ptr<MediaCoverImage> converted;
    try {
        // The conversion is tried with false and, if that throws, once more with true; when both
        // fail, both messages go into the error.
        converted = image->convert(m_conversion, false);
    } catch (const std::exception& first) {
        try {
            converted = image->convert(m_conversion, true);
        } catch (const std::exception& second) {
            throw std::runtime_error(std::string("Failed to convert image for proxy:") +
                                     " type=" + image->content_type.value_or("?") +
                                     " size=" + std::to_string(image->data.size()) + ": " + first.what() +
                                     ", " + second.what());
        }
    }
    // An empty or typeless result is refused before anything is registered.
    if (!converted || converted->data.empty()) {
        throw std::runtime_error("Conversion result is empty");
    }
    if (!converted->content_type.has_value()) {
        throw std::runtime_error("Conversion result has no content type");
    }

    quorl::ContentInfo info;
    info.path = random_path();
    if (m_options.max_cache_duration.has_value()) {
        // Seconds are clamped to the uint32 range: a negative duration becomes 0, and
        // 5,000,000,000 becomes 4294967295.
        info.max_cache_duration = static_cast<std::uint32_t>(std::clamp<std::int64_t>(
            m_options.max_cache_duration->count(), 0, std::numeric_limits<std::uint32_t>::max()));
    }
    // The converted bytes are copied into a vector owned by the buffer source.
    auto source = std::make_shared<quorl::BufferContentSource>(
        std::vector<char>(converted->data.begin(), converted->data.end()), *converted->content_type);
    std::shared_ptr<quorl::ContentHandle> handle;
    // milliseconds::max() picks the overload without a time-out; any other value is passed on,
    // with negative ones raised to 0.
    if (timeout == std::chrono::milliseconds::max()) {
        handle = m_client->register_content(std::move(source), info);
    } else {
        handle = m_client->register_content(std::move(source), info,
                                            std::max(timeout, std::chrono::milliseconds{0}));
    }
    return QuorlAmendResult(std::move(handle));
}

} // namespace api
