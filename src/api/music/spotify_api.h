#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api/music/abstract_api.h"
#include "api/oauth2/oauth2_api.h"

namespace api::music {

// The production origins of Spotify's Web API and of its accounts service.
inline constexpr const char* default_spotify_api_base_url = "https://api.spotify.com";
inline constexpr const char* default_spotify_accounts_base_url = "https://accounts.spotify.com";

// Spotify's application tokens, from the client-credentials grant of its accounts service.
class SpotifyAuthApi final : public oauth2::OAuth2Api {
public:
    SpotifyAuthApi(const std::string& client_id, const std::string& client_secret,
                   const std::string& base_url = default_spotify_accounts_base_url);
};

// Looks tracks up in Spotify's catalogue search with an application token: title, artists, album,
// covers by pixel size, the link and the duration; among equally good matches the more popular
// track wins.
class SpotifyApi final : public AbstractHttpJsonApi {
public:
    // With a token source that several clients may share. Throws std::invalid_argument "The token
    // source cannot be null".
    SpotifyApi(std::shared_ptr<SpotifyAuthApi> token_source,
               const std::string& base_url = default_spotify_api_base_url);
    // With a token source of its own for these credentials.
    SpotifyApi(const std::string& client_id, const std::string& client_secret,
               const std::string& base_url = default_spotify_api_base_url,
               const std::string& accounts_base_url = default_spotify_accounts_base_url);

    void abort() override;

    // The tracks of a search answer for `identity`, by popularity, links made region-neutral for
    // `country`. Throws what the search throws for a malformed answer or one without a match.
    static std::shared_ptr<SearchResult> read_answer(const nlohmann::json& answer,
                                                     const TrackIdentity& identity,
                                                     const std::optional<std::string>& country);

protected:
    std::shared_ptr<SearchResult> perform(const TrackIdentity& identity) override;

private:
    std::shared_ptr<SpotifyAuthApi> m_token_source;
};

} // namespace api::music
