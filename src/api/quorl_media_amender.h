#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "media/media.h"
#include "media/media_amender.h"
#include "quorl/client.h"

namespace api {

// Writes the URL of a cover published through the content proxy into a media item.
class QuorlAmendResult final : public media::IAmendResult {
public:
    explicit QuorlAmendResult(std::shared_ptr<quorl::ContentHandle> handle) : m_handle(std::move(handle)) {}

    // Sets the cover URL (with the media's album, format unspecified) and clears the guessed flag.
    void apply(Media& media) const override;

    const std::shared_ptr<quorl::ContentHandle>& handle() const noexcept { return m_handle; }

private:
    std::shared_ptr<quorl::ContentHandle> m_handle;
};

// Publishes a player's own cover through the content proxy: loads it, turns it into a small square
// picture (cut to the opaque centre when the cover has transparent margins), and registers it under
// a random path. Keeps no mutable state: get() may run on any thread.
class QuorlMediaAmender final : public media::MediaAmender<QuorlAmendResult> {
public:
    struct Options {
        std::string target_content_type;
        std::optional<int> quality;
        std::optional<int> compression;
        bool optimize = false;
        bool center_crop = false;
        // Crop to the largest opaque centred square when it is at least min_opaque_ratio of the
        // shorter side; requires center_crop.
        bool center_crop_transparency = false;
        float min_opaque_ratio = 0.5F;
        std::optional<std::uint32_t> preferred_album_cover_size; // largest side after cropping
        std::optional<std::chrono::seconds> max_cache_duration;  // passed to the server
    };

    // Throws std::runtime_error on invalid options.
    QuorlMediaAmender(std::shared_ptr<quorl::IClient> client, Options options);

    // Converts and registers the media's cover. `timeout` bounds the wait for a ready client; its
    // greatest value means the client's own default. Throws on a missing or unreadable cover, a
    // failed conversion, and what registration throws (nothing is registered then).
    QuorlAmendResult get(const Media& media, std::chrono::milliseconds timeout) override;
    QuorlAmendResult get(const std::shared_ptr<LazyMediaCoverImage>& cover,
                         std::chrono::milliseconds timeout);

    // The conversion's crop and resize rules.
    void transform_crop(const MediaCoverImage& image, std::uint64_t& x, std::uint64_t& y,
                        std::uint64_t& width, std::uint64_t& height) const;
    void transform_dimensions(std::uint64_t& width, std::uint64_t& height) const;

    const std::shared_ptr<quorl::IClient>& client() const noexcept { return m_client; }
    const Options& options() const noexcept { return m_options; }

private:
    std::shared_ptr<quorl::IClient> m_client;
    Options m_options;
    MediaCoverImage::ConversionOptions m_conversion;
};

// What the program publishes: a PNG of at most 100 by 100, cut to the cover's opaque centre, cached
// by the proxy for at most five minutes.
QuorlMediaAmender::Options program_cover_options();

} // namespace api
