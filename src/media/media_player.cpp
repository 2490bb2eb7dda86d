/*
 * Builds player identifiers and players, keeping an absent detail in place of an empty one, and
 * derives a hash that, like equality, covers only the interface and id.
 */
#include "media/media_player.h"

#include <cstdint>
#include <utility>

namespace media {

MediaPlayerIdentifier::MediaPlayerIdentifier(MediaInterface interface_, std::string id_,
                                             std::optional<std::string> detail_)
    : interface(interface_),
      id(std::move(id_)) {
    if (detail_.has_value() && !detail_->empty()) {
        detail = std::move(detail_);
    }
}

std::size_t MediaPlayerIdentifier::hash() const noexcept {
    constexpr std::uint64_t golden = 0x9e3779b9;
    // The interface value is sign-extended to 64 bits and offset, then mixed with the id's string
    // hash; detail is left out so that equal identifiers hash alike.
    const std::uint64_t seed =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(interface))) + golden;
    return static_cast<std::size_t>(seed ^
                                    ((seed >> 2) + (seed << 6) + golden + std::hash<std::string>{}(id)));
}

MediaPlayer::MediaPlayer(MediaInterface interface, std::string id, std::optional<std::string> name_,
                         std::optional<std::string> detail)
    : identifier(interface, std::move(id), std::move(detail)),
      name(std::move(name_)) {}

MediaPlayer::MediaPlayer(MediaPlayerIdentifier identifier_, std::optional<std::string> name_)
    : identifier(std::move(identifier_)),
      name(std::move(name_)) {
    // A ready-made identifier can carry an empty detail, since its fields are public, so it is
    // normalised here as well.
    if (identifier.detail.has_value() && identifier.detail->empty()) {
        identifier.detail.reset();
    }
}

std::string MediaPlayer::display_name(bool with_detail) const {
    // An empty name is kept and shown as empty rather than replaced by the id.
    std::string result = name.value_or(identifier.id);
    if (with_detail && identifier.detail.has_value()) {
        result += " (" + *identifier.detail + ")";
    }
    return result;
}

} // namespace media
