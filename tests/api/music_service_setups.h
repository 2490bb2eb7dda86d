/*
 * Describes each music service the client tests run against: a local server route for the search
 * answer, the client pointed at that server, and a query the recorded answer matches. A test calls
 * `serve` with the recorded or a spoiled answer, then `make` with the server's base URL.
 * music_services builds its five setups afresh on each call. search_route composes the serve
 * functions, registering the search answer plus any token, web-player or cover-art routes a
 * service needs.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/music/abstract_api.h"
#include "api/music/apple_music_amp_api.h"
#include "api/music/deezer_api.h"
#include "api/music/itunes_api.h"
#include "api/music/spotify_api.h"
#include "api/music/tidal_api.h"
#include "support/api/music_services.h"
#include "support/http_answers.h"
#include "support/http_server.h"

// Each music service as the tests of the clients meet it: the local server's routes with the
// service's recorded answers, the client pointed at that server, and a query that the answer matches.
namespace test::api {

struct ServiceSetup {
    std::string name;
    // The search request's path pattern, its answer's content type and the answer.
    std::string search_path;
    std::string content_type;
    std::string answer;
    ::api::music::TrackIdentity identity;
    // Serves `answer` as the search answer, and what the client asks for besides (tokens, web player,
    // cover art), on `server`.
    std::function<void(HttpServer& server, const std::string& answer)> serve;
    // Receives the local server's base URL; clients that take two base URLs get it for both, so
    // every request they make reaches the one local server.
    std::function<std::unique_ptr<::api::music::AbstractHttpJsonApi>(const std::string& base_url)> make;
};

// Serves a search answer on `path` and what `extras` adds.
inline std::function<void(HttpServer&, const std::string&)>
search_route(std::string path, std::string content_type, std::function<void(HttpServer&)> extras = {}) {
    // Captures path, content type and extras by value, so the returned function stays usable after
    // this call returns; the answer comes per call so tests can swap in spoiled ones.
    return [=](HttpServer& server, const std::string& answer) {
        server.get(path, test::answer(200, answer, content_type));
        if (extras) {
            extras(server);
        }
    };
}

inline std::vector<ServiceSetup> music_services() {
    using namespace ::api::music;
    // The query that the Apple Music, Spotify, Deezer and TIDAL fixtures match; iTunes uses its
    // own artist text below.
    const TrackIdentity lanterns("Harbour Lights", "Mira Sol", "Paper Lanterns");
    const std::string json = "application/json; charset=utf-8";
    // A route pattern: `[^/]+` stands for exactly one path segment, whatever the search term there
    // is.
    const std::string tidal_path = "/v2/searchResults/[^/]+/relationships/tracks";
    std::vector<ServiceSetup> services;
    services.push_back(
        {"Apple Music", "/v1/catalog/US/search", json, fixture("apple_music/search.json"), lanterns,
         search_route("/v1/catalog/US/search", json, [](HttpServer& server) { AppleWebPlayer{server}; }),
         [](const std::string& base_url) { return std::make_unique<AppleMusicAmpApi>(base_url, base_url); }});
    services.push_back({"iTunes", "/search", "text/javascript; charset=utf-8", fixture("itunes/search.json"),
                        TrackIdentity("Harbour Lights", "Mira Sol & The Tides", "Paper Lanterns"),
                        search_route("/search", "text/javascript; charset=utf-8"),
                        [](const std::string& base_url) { return std::make_unique<ITunesApi>(base_url); }});
    services.push_back({"Spotify", "/v1/search", json, fixture("spotify/search.json"), lanterns,
                        search_route("/v1/search", json,
                                     [](HttpServer& server) {
                                         // Its id and secret are the ones the SpotifyApi below is
                                         // built with.
                                         TokenEndpoint{server, "/api/token", "spotify-id", "spotify-secret"};
                                     }),
                        [](const std::string& base_url) {
                            return std::make_unique<SpotifyApi>("spotify-id", "spotify-secret", base_url,
                                                                base_url);
                        }});
    services.push_back({"Deezer", "/search/track", json, fixture("deezer/track_search.json"), lanterns,
                        search_route("/search/track", json),
                        [](const std::string& base_url) { return std::make_unique<DeezerApi>(base_url); }});
    services.push_back(
        {"TIDAL", tidal_path, "application/vnd.api+json", fixture("tidal/search.json"), lanterns,
         search_route(tidal_path, "application/vnd.api+json",
                      [](HttpServer& server) {
                          TokenEndpoint{server, "/v1/oauth2/token", "tidal-id", "tidal-secret"};
                          // TIDAL's covers come from this second route and its own fixture, which
                          // the `answer` passed to serve never alters.
                          server.get(
                              "/v2/albums/[^/]+/relationships/coverArt",
                              test::answer(200, fixture("tidal/cover_art.json"), "application/vnd.api+json"));
                      }),
         [](const std::string& base_url) {
             return std::make_unique<TidalApi>("tidal-id", "tidal-secret", base_url, base_url);
         }});
    return services;
}

} // namespace test::api
