#include "api/music/search_result.h"

#include <algorithm>
#include <optional>

#include "api/error.h"
#include "util/string.h"
#include "util/text.h"

namespace api::music {

TrackResultBuilder::TrackResultBuilder(TrackIdentity identity_) : identity(std::move(identity_)) {
    if (identity.artist) {
        m_folded_artist.emplace(*identity.artist);
    }
}

void TrackResultBuilder::add_artist(const std::string& name) {
    track.artists.push_back(name);
    const ::util::FoldedText folded(name);
    if (!folded.empty() && !(m_folded_artist && (m_folded_artist->names(folded) ||
                                                 m_folded_artist->names_with_article(folded)))) {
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
    : m_tracks(std::move(tracks)) {
    m_best = static_cast<std::size_t>(&find_best_match(identity) - m_tracks.data());
}

SearchResult::SearchResult(TrackResult track) {
    m_tracks.push_back(std::move(track));
}

TrackResult& SearchResult::find_best_match(const TrackIdentity& identity) {
    const auto [index, artist_named] = best_index(m_tracks, identity);
    auto& best = m_tracks[index];
    // The service's name for the query's own artist, written otherwise, is no second artist, and
    // without a name in common no other artist of the track can be told from the query's.
    if (!artist_named) {
        best.amend_data.additional_artists.clear();
    }
    return best;
}

namespace {

// The highest score offered so far and whose it is; the earlier of equal scores stays.
struct BestScore {
    float score = 0.0F;
    std::size_t index = 0;

    void offer(float candidate_score, std::size_t candidate_index) {
        if (candidate_score > score) {
            score = candidate_score;
            index = candidate_index;
        }
    }
};

} // namespace

SearchResult::BestIndex SearchResult::best_index(const std::vector<TrackResult>& tracks,
                                                 const TrackIdentity& identity) {
    const auto length = [](const std::string& text) { return static_cast<float>(text.size()); };
    const ::util::FoldedText query_title(identity.title);
    std::optional<::util::FoldedText> query_artist;
    if (identity.artist) {
        query_artist.emplace(*identity.artist);
    }
    std::optional<::util::FoldedText> query_album;
    if (identity.album) {
        query_album.emplace(*identity.album);
    }
    const bool artists_decide = query_artist && !query_artist->empty();

    // A song of the same name by someone else is another song, however well its title and album
    // fit: when some track names an artist of the query, the tracks that name none are passed
    // over. When none does, the service may write the artist in another script than the player,
    // or with an article that the player leaves out ("The Lanterns" for "Lanterns"): a track then
    // counts when its title is the whole of the query's and it has an artist with a name, none of
    // whose names could have been compared with the query's, or one of them is the query's behind
    // an article. An artist written in the same script under another name (a longer one too:
    // "Nick Drake" for "Drake") is a stranger, and so is an artist without a name.
    BestScore among_named;
    BestScore among_written_apart;
    bool some_named = false;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const auto& track = tracks[i];
        // Tags written in decomposed form decompose the title as much as the artist.
        const ::util::FoldedText title(track.title);
        if (!query_title.contains(title)) {
            continue;
        }
        float score = 0.0F;
        bool artist_named = false;
        bool artist_comparable = false;
        bool artist_with_article = false;
        bool artist_has_name = false;
        for (const auto& artist : track.artists) {
            const ::util::FoldedText name(artist);
            if (query_artist && query_artist->names(name)) {
                score += length(artist) / length(*identity.artist);
                artist_named = true;
            } else if (query_title.names(name)) {
                score += 1.0F;
                artist_named = true;
            }
            if (query_artist) {
                artist_comparable = artist_comparable || query_artist->comparable_with(name);
                artist_with_article = artist_with_article || query_artist->names_with_article(name);
            }
            artist_has_name = artist_has_name || !name.empty();
        }
        score += length(track.title) / std::max(length(identity.title), 1.0F);
        if (query_album && query_album->contains(::util::FoldedText(track.album))) {
            score += length(track.album) / length(*identity.album);
        }
        if (!track.amend_data.animated_album_covers.empty()) {
            score += 0.01F;
        }
        some_named = some_named || artist_named;
        const bool stranger = artists_decide && !track.artists.empty() && !artist_named;
        if (!stranger) {
            among_named.offer(score, i);
        }
        if (!stranger ||
            (title == query_title && artist_has_name && (!artist_comparable || artist_with_article))) {
            among_written_apart.offer(score, i);
        }
    }
    const bool named = some_named || !artists_decide;
    const auto& best = named ? among_named : among_written_apart;
    if (best.score <= 0.0F) {
        throw Error("None of the tracks suitably match the media: " + identity.to_string());
    }
    return {best.index, named};
}

} // namespace api::music
