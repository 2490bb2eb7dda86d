#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/music/amend_data.h"
#include "api/music/track_identity.h"
#include "util/text.h"

namespace api::music {

// One track found by a service.
struct TrackResult {
    std::string title;
    std::vector<std::string> artists; // every artist of the track, in service order
    std::string album;
    AmendData amend_data;
    // Client-specific values kept with the track for use after the best match is chosen.
    std::map<std::string, std::string> extra;
};

// What a client fills for each item of a service's answer.
struct TrackResultBuilder {
    TrackIdentity identity;
    AmendData amend_data;
    TrackResult track;

    explicit TrackResultBuilder(TrackIdentity identity_);

    // Adds an artist of the track; also an additional artist unless the query's artist text names
    // it (::util::FoldedText::names: letter case, accents, Unicode forms, spaces and punctuation
    // aside), with or without an article that the player left out ("The Lanterns" for
    // "Lanterns"). A name that folds to nothing is no additional artist.
    void add_artist(const std::string& name);
    // Adds each artist of a text that joins names with ", " and " & " ("A & B, C"). A duo that the
    // player reports whole ("Sun & Moon") still has both parts in the query's artist text.
    void add_joined_artists(std::string_view names);
    // Sets the result's album: `guessed` stays false only when confirmed, or when the query's album
    // equals it byte for byte. The client stores the album text in track.album itself.
    void set_album(const std::string& album, bool confirmed);
    // The finished track with amend_data moved into it. Throws api::Error "Track result has no
    // title".
    TrackResult build();

private:
    // The query's artist as add_artist compares it, folded once at construction.
    std::optional<::util::FoldedText> m_folded_artist;
};

// Throws api::Error "The track has empty fields" unless title, artists and album are all given.
void validate_track(const TrackResult& track);

// All tracks of one search and the best match among them. Created by a client and shared; afterwards
// only the music-service amender changes it (it trims the best match's cover lists).
class SearchResult {
public:
    // Chooses the best match for `identity`; throws api::Error "None of the tracks suitably match the
    // media: <identity>" when no track matches.
    SearchResult(std::vector<TrackResult> tracks, const TrackIdentity& identity);
    // A result of this one track, which is its best match without scoring.
    explicit SearchResult(TrackResult track);

    const std::vector<TrackResult>& tracks() const noexcept { return m_tracks; }
    TrackResult& best_match() noexcept { return m_tracks[m_best]; }
    const TrackResult& best_match() const noexcept { return m_tracks[m_best]; }

    // The best track for `identity`: its title must contain the track's title and, when both name
    // artists, the query must name one of the track's (in its artist or its title; all compared as
    // ::util::FoldedText). When no track whose title fits names one, a track still counts with the
    // whole of the query's title when it has an artist with a name and none of its artists is
    // written in a script of the query's artist, or one of them is the query's artist behind an
    // article ("The Lanterns" for "Lanterns", not "Nick Drake" for "Drake"); such a track loses
    // its additional artists. Artists, title and album score by how much of the query they cover,
    // an animated cover adds 0.01, and the earlier of equal scores wins. Throws as the constructor
    // does.
    TrackResult& find_best_match(const TrackIdentity& identity);

    // Holds no usable track: its best match has no title. Such a result means "not found".
    bool empty() const noexcept { return best_match().title.empty(); }

private:
    struct BestIndex {
        std::size_t index = 0;
        // Whether an artist of the query decided the choice (or the query names none).
        bool artist_named = false;
    };
    static BestIndex best_index(const std::vector<TrackResult>& tracks, const TrackIdentity& identity);

    std::vector<TrackResult> m_tracks;
    std::size_t m_best = 0;
};

} // namespace api::music
