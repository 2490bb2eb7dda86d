/*
 * Builds inputs for the proxy handler tests: cover() encodes a solid-colour image as PNG into a
 * lazily loaded cover image, and media_with_cover() puts a given cover, possibly null, on a
 * playing Media with fixed metadata.
 */
#pragma once

#include <QBuffer>
#include <QImage>

#include "api/quorl_media_amender.h"
#include "media/media.h"
#include "quorl/client.h"
#include "support/quorl/quorl_test_server.h"

namespace test::proxy {

using namespace std::chrono_literals;

using test::quorl::client_options;

// A PNG cover of one colour.
inline std::shared_ptr<LazyMediaCoverImage> cover(Qt::GlobalColor colour, int width = 120, int height = 80) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // Each call creates new objects, so two calls with the same colour give equal bytes but
    // different cover objects.
    return std::make_shared<LazyMediaCoverImage>(std::make_shared<MediaCoverImage>(
        std::vector<std::uint8_t>(bytes.begin(), bytes.end()), "image/png"));
}

inline Media media_with_cover(std::shared_ptr<LazyMediaCoverImage> image,
                              const std::string& title = "Title") {
    Media media(media::MediaSource(media::MediaPlayer(MediaInterface::MacMediaRemote, "io.mpv")),
                MediaMetadata(title, "Artist", "Album"), true, 180000);
    media.cover_image = std::move(image);
    return media;
}

} // namespace test::proxy
