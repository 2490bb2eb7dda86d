#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api/music/abstract_api.h"
#include "api/oauth2/oauth2_api.h"

namespace api::music {

// The production origins of TIDAL's open API and of its authentication service.
inline constexpr const char* default_tidal_api_base_url = "https://openapi.tidal.com";
inline constexpr const char* default_tidal_auth_base_url = "https://auth.tidal.com";

// TIDAL's application tokens, from the client-credentials grant of its authentication service.
class TidalAuthApi final : public oauth2::OAuth2Api {
public:
    TidalAuthApi(const std::string& client_id, const std::string& client_secret,
                 const std::string& base_url = default_tidal_auth_base_url);
};

// Looks tracks up in TIDAL's catalogue, a JSON:API service: one search for the tracks with their
// artists and albums, candidates ordered by their albums' popularity (the answer's order among
// equals), and for the best match a second request for the album's cover art, which gives still
// covers and MP4 video covers by pixel size. A failed cover-art request only costs the covers.
class TidalApi final : public AbstractHttpJsonApi {
public:
    // With a token source that several clients may share. Throws std::invalid_argument "The token
    // source cannot be null".
    TidalApi(std::shared_ptr<TidalAuthApi> token_source,
             const std::string& base_url = default_tidal_api_base_url);
    // With a token source of its own for these credentials.
    TidalApi(const std::string& client_id, const std::string& client_secret,
             const std::string& base_url = default_tidal_api_base_url,
             const std::string& auth_base_url = default_tidal_auth_base_url);

    void abort() override;

    // The candidates of a search answer for `identity` and the best match among them. The best match
    // keeps the cover-art link of its album in its extra value "coverArt". A track without artist or
    // album, or one that cannot be read, is skipped with one warning for all. Throws what the search
    // throws for a malformed list of resources, for an answer without a usable track (what the first
    // skipped one threw) or without a match.
    static std::shared_ptr<SearchResult> read_search_answer(const nlohmann::json& answer,
                                                            const TrackIdentity& identity);
    // The request path for an album's cover-art link as the answer gives it ("/albums/1/relationships
    // /coverArt?countryCode=US"): "/v2" and the link without its query. Only a path on this host is
    // taken: throws api::Error "The cover art link is not a path of this service" for a link that
    // does not begin with a single "/", or holds "..", a backslash, a blank or a control character.
    static std::string cover_art_path(std::string_view link);
    // Appends the covers of a cover-art answer to `track`. Throws the JSON library's type error for a
    // malformed answer; covers appended before the fault stay.
    static void read_cover_art(const nlohmann::json& answer, TrackResult& track);

protected:
    std::shared_ptr<SearchResult> perform(const TrackIdentity& identity) override;

private:
    std::shared_ptr<TidalAuthApi> m_token_source;
};

} // namespace api::music
