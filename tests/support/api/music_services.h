#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/http_server.h"

// Local stand-ins for what the music services' clients talk to besides the search itself: their
// token endpoints and the Apple Music web player that embeds the catalogue's token.
namespace test::api {

// A recorded service answer of tests/data/api/ (such as "deezer/track_search.json").
std::string fixture(std::string_view name);

// A token endpoint of the client-credentials grant at `path` on `server`. Like a real one it checks
// the Basic login and the grant ("invalid_client" with 401 otherwise) and answers with a fresh token
// "token-<n>" of type "Bearer", valid for `expires_in` seconds.
class TokenEndpoint {
public:
    TokenEndpoint(HttpServer& server, const std::string& path, std::string client_id,
                  std::string client_secret, int expires_in = 3600);

    // Tokens handed out so far; the last one is "token-<issued()>".
    int issued() const { return m_state->issued.load(); }

private:
    struct State {
        std::string login;
        int expires_in;
        std::atomic<int> issued{0};
    };
    std::shared_ptr<State> m_state;
};

// A JSON Web Token of the given header and payload with a made-up signature.
std::string make_jwt(const nlohmann::json& payload,
                     const nlohmann::ordered_json& header = {
                         {"alg", "ES256"}, {"typ", "JWT"}, {"kid", "WebPlayKid"}});

// The Apple Music web player on `server`: "/" redirects to "/us/browse", a start page that names its
// main script twice, and the script, which carries a fresh token "iat" a minute ago and "exp"
// `valid_for` ahead (read at each request), between other tokens and text as a bundled script has.
// Each script answer carries a new token; the payload's "n" counts them.
class AppleWebPlayer {
public:
    explicit AppleWebPlayer(HttpServer& server, std::chrono::seconds valid_for = std::chrono::hours(24));

    int issued() const { return m_state->issued.load(); }
    // The token of the last script answer.
    std::string last_token() const;

    static constexpr const char* script_path = "/assets/index-4f2a9c1e.js";

private:
    struct State {
        std::chrono::seconds valid_for;
        std::atomic<int> issued{0};
        mutable std::mutex mutex;
        std::string last_token;
    };
    std::shared_ptr<State> m_state;
};

} // namespace test::api
