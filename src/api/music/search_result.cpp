#include "api/music/search_result.h"

#include <algorithm>

#include "api/error.h"
#include "util/string.h"
#include "util/text.h"

namespace api::music {

void TrackResultBuilder::add_artist(const std::string& name) {
    track.artists.push_back(name);
    if (!identity.artist || !string_contains_insensitive(*identity.artist, name)) {
        amend_data.additional_artists.push_back(name);
    }
}

void TrackResultBuilder::add_joined_artists(std::string_view names) {
    std::string parts(names);
    for (auto at = parts.find(" & "); at != std::string::npos; at = parts.find(" & ", at + 1)) {
        parts.replace(at, 3, ",");
    }
    ::util::string::for_each_trimmed_part(parts, ',',
                                          [&](std::string_view name) { add_artist(std::string(name)); });
}

void TrackResultBuilder::set_album(const std::string& album, bool confirmed) {
    amend_data.album = album;
    amend_data.guessed = !confirmed && !(identity.album && *identity.album == album);
}

TrackResult TrackResultBuilder::build() {
    if (track.title.empty()) {
        throw Error("Track result has no title");
    }
    track.amend_data = std::move(amend_data);
    return track;
}

void validate_track(const TrackResult& track) {
    if (track.title.empty() || track.artists.empty() || track.album.empty()) {
        throw Error("The track has empty fields");
    }
}

SearchResult::SearchResult(std::vector<TrackResult> tracks, const TrackIdentity& identity)
    : m_tracks(std::move(tracks)),
      m_best(best_index(m_tracks, identity)) {}

SearchResult::SearchResult(TrackResult track) {
    m_tracks.push_back(std::move(track));
}

TrackResult& SearchResult::find_best_match(const TrackIdentity& identity) {
    return m_tracks[best_index(m_tracks, identity)];
}

std::size_t SearchResult::best_index(const std::vector<TrackResult>& tracks, const TrackIdentity& identity) {
    const auto length = [](const std::string& text) { return static_cast<float>(text.size()); };
    float best_score = 0.0F;
    std::size_t best = 0;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const auto& track = tracks[i];
        if (!string_contains_insensitive(identity.title, track.title)) {
            continue;
        }
        float score = 0.0F;
        bool artist_named = false;
        for (const auto& artist : track.artists) {
            if (identity.artist && string_contains_insensitive(*identity.artist, artist)) {
                score += length(artist) / length(*identity.artist);
                artist_named = true;
            } else if (string_contains_insensitive(identity.title, artist)) {
                score += 1.0F;
                artist_named = true;
            }
        }
        // A song of the same name by someone else is another song, however well its title and
        // album fit.
        if (identity.artist && !identity.artist->empty() && !track.artists.empty() && !artist_named) {
            continue;
        }
        score += length(track.title) / std::max(length(identity.title), 1.0F);
        if (identity.album && string_contains_insensitive(*identity.album, track.album)) {
            score += length(track.album) / length(*identity.album);
        }
        if (!track.amend_data.animated_album_covers.empty()) {
            score += 0.01F;
        }
        if (score > best_score) {
            best_score = score;
            best = i;
        }
    }
    if (best_score <= 0.0F) {
        throw Error("None of the tracks suitably match the media: " + identity.to_string());
    }
    return best;
}

} // namespace api::music
