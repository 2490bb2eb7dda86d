/*
 * Validates, selects from, hashes and compares the player lists of media sources. Every
 * constructor ends in verify(). hash() combines identifier hashes in list order, so it agrees with
 * the positional equality.
 */
#include "media/media_source.h"

#include <stdexcept>
#include <unordered_map>

namespace media {

namespace {

// Uses id and detail but not the player's name: id "x" with detail "tab 2" gives "x (tab 2)".
std::string describe(const MediaPlayerIdentifier& identifier) {
    std::string text = identifier.id;
    if (identifier.detail.has_value()) {
        text += " (" + *identifier.detail + ")";
    }
    return text;
}

} // namespace

MediaSource::MediaSource(MediaPlayer player) {
    players.push_back(std::move(player));
    verify();
}

MediaSource::MediaSource(const std::vector<MediaPlayer>& players_) : players(players_) {
    if (players.empty()) {
        throw std::invalid_argument("Identifiers cannot be empty");
    }
    verify();
}

// Delegates to the vector constructor, so an empty list throws as well.
MediaSource::MediaSource(std::initializer_list<MediaPlayer> players_) : MediaSource(std::vector(players_)) {}

void MediaSource::verify() const {
    // Each interface maps to its first player; the first repeat throws at once, so later
    // duplicates go unreported.
    std::unordered_map<MediaInterface, const MediaPlayerIdentifier*> first_by_interface;
    for (const auto& player : players) {
        const auto [it, inserted] =
            first_by_interface.try_emplace(player.identifier.interface, &player.identifier);
        if (!inserted) {
            throw std::runtime_error("Multiple players for the same platform: " +
                                     describe(player.identifier) + " and " + describe(*it->second));
        }
    }
}

const MediaPlayer& MediaSource::selected_player() const {
    if (selected == no_selection || selected >= players.size()) {
        return players.front();
    }
    return players[selected];
}

std::size_t MediaSource::hash() const noexcept {
    std::uint64_t seed = 0;
    for (const auto& player : players) {
        // Order-dependent, so the same players in another order generally hash differently, which
        // matches operator==.
        seed ^= (seed << 6) + (seed >> 2) + player.identifier.hash() + 0x13c6ef372;
    }
    return static_cast<std::size_t>(seed);
}

bool operator==(const MediaSource& a, const MediaSource& b) noexcept {
    if (a.players.size() != b.players.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.players.size(); ++i) {
        if (!(a.players[i].identifier == b.players[i].identifier)) {
            return false;
        }
    }
    return true;
}

} // namespace media
