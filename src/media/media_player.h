#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "media/media_interface.h"

namespace media {

// Who a player is: the detection interface that saw it and its id there (on macOS the application's
// bundle identifier, for a website its domain). `detail` tells apart players that share an id; it
// takes no part in equality or hashing.
struct MediaPlayerIdentifier {
    MediaInterface interface = MediaInterface::None;
    std::string id;
    std::optional<std::string> detail; // absent rather than empty

    MediaPlayerIdentifier() = default;
    MediaPlayerIdentifier(MediaInterface interface, std::string id,
                          std::optional<std::string> detail = std::nullopt);

    std::size_t hash() const noexcept;

    friend bool operator==(const MediaPlayerIdentifier& a, const MediaPlayerIdentifier& b) noexcept {
        return a.interface == b.interface && a.id == b.id;
    }
};

// A player as reported: its identifier and, when the origin knows it, a human-readable name.
struct MediaPlayer {
    MediaPlayerIdentifier identifier;
    std::optional<std::string> name; // stored as given, an empty text included

    MediaPlayer(MediaInterface interface, std::string id, std::optional<std::string> name = std::nullopt,
                std::optional<std::string> detail = std::nullopt);
    MediaPlayer(MediaPlayerIdentifier identifier, std::optional<std::string> name = std::nullopt);

    // The name, else the id; with `with_detail`, followed by " (detail)" when there is a detail.
    std::string display_name(bool with_detail) const;
};

} // namespace media

template <>
struct std::hash<media::MediaPlayerIdentifier> {
    std::size_t operator()(const media::MediaPlayerIdentifier& identifier) const noexcept {
        return identifier.hash();
    }
};
