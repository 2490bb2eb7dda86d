#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "api/auth/expiring_access_token.h"
#include "api/http_limits.h"
#include "api/music/raw_request.h"

namespace api::music {

// The production origin of the Apple Music web player.
inline constexpr const char* default_apple_music_web_player_url = "https://music.apple.com";

// The bearer token that the Apple Music web player embeds in its main script: fetched from the web
// player's start page and script, read for its issue and expiry times (its signature is not checked:
// the token is only passed on), and cached until too little of its lifetime is left. The token lives
// in memory only and is never logged.
//
// Threads: get_access_token() from the catalogue client's searches, one at a time (callers are
// serialised); abort() from any thread.
class AppleMusicWebTokenSource final : public auth::AccessTokenSource<auth::ExpiringAccessToken> {
public:
    using Now = std::function<std::chrono::system_clock::time_point()>;

    // Ten seconds to read or write, five to connect; the script is a few megabytes.
    static HttpLimits default_limits();

    // `web_player_url` is scheme, host and optional port; it is also sent as "Origin". Redirects within
    // that origin are followed. Sends nothing. `now` serves tests that control the time.
    explicit AppleMusicWebTokenSource(std::string web_player_url = default_apple_music_web_player_url,
                                      HttpLimits limits = default_limits(),
                                      Now now = &std::chrono::system_clock::now);
    ~AppleMusicWebTokenSource() override;

    // The cached token when it stays valid for `min_validity`, else a fresh one. Throws api::Error:
    // "Request failed (<path>): <reason>", "Unexpected status code (<path>): <status>", "No matching
    // index script found", "No token found", "Failed to decode JWT: <reason>", "claim not found",
    // "Issued at lies in the future: <iat> (<now>)", "The access token is already expired: <exp>
    // (<now>)", "The access token expires too quickly: <exp> (<now>)". A failure keeps the token
    // cached before.
    std::shared_ptr<auth::ExpiringAccessToken>
    get_access_token(std::chrono::milliseconds min_validity) override;

    // Drops the cached token, so that the next call fetches a new one: for a token that the catalogue
    // refused before it expired.
    void forget_token();

    // Ends the request in flight and refuses every later one: for shutdown. Any thread.
    void abort();

    const std::string& web_player_url() const noexcept { return m_web_player_url; }

private:
    std::string fetch(const std::string& path, const httplib::Headers& headers);

    std::string m_web_player_url;
    Now m_now;
    RawRequester m_requester;

    std::mutex m_token_mutex; // held for a whole call, requests included
    std::shared_ptr<auth::ExpiringAccessToken> m_token;
};

// The path of the web player's main script in its start page: the first `crossorigin` attribute
// followed by blanks and `src="/assets/index…​.js"`. The page is scanned once, without a regular
// expression: a path of more than 1024 bytes or with a character that no plain URL path holds is
// not taken.
std::optional<std::string> find_index_script_path(std::string_view page);

// The first JSON Web Token in `text` that begins with `header`: only the first occurrence of the
// header is looked at; a "." must follow it, then the payload and the signature in the Base64url
// alphabet, separated by ".". Empty when that occurrence is no token.
std::string find_jwt_with_header(std::string_view text, std::string_view header);

// The unpadded Base64url form of the web player's token header {"alg":"ES256","typ":"JWT",
// "kid":"WebPlayKid"}.
const std::string& web_player_token_header();

// The payload of a token "<header>.<payload>.<signature>": both header and payload must be Base64url
// of a JSON object. Throws std::exception subclasses for anything else. The signature is not checked.
nlohmann::json decode_jwt_payload(std::string_view token);

} // namespace api::music
