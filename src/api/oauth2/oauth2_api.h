#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "api/auth/expiring_access_token.h"
#include "api/http_limits.h"
#include "api/response_parser.h"
#include "api/via_http.h"

namespace api::oauth2 {

// A bearer token from an OAuth 2.0 client-credentials grant (RFC 6749, 4.4), cached until too little
// of its lifetime is left. The client id and secret go out as HTTP Basic authentication on the token
// request only; neither they nor the token are ever logged. Any thread: callers are serialised, and a
// second caller finds the token that the first one fetched.
class OAuth2Api : public ViaHttp<JsonResponseParser> {
public:
    using Now = std::function<std::chrono::system_clock::time_point()>;

    // Sends nothing. `now` serves tests that control the time.
    OAuth2Api(const std::string& base_url, std::string token_path, const std::string& client_id,
              const std::string& client_secret, HttpLimits limits = {},
              Now now = &std::chrono::system_clock::now);

    // The token text, valid for at least `min_validity`, fetched first when needed. Throws api::Error
    // "Failed to get access token: <reason>".
    std::string get_access_token(std::chrono::milliseconds min_validity);
    // Drops the cached token, so that the next call fetches a new one: for a token that the service
    // refused before it expired.
    void forget_token();

protected:
    // The refresh itself; expects the token mutex held.
    const auth::ExpiringAccessToken& internal_get(std::chrono::milliseconds min_validity);

private:
    std::int64_t now_ms() const;

    std::string m_token_path;
    Now m_now;
    std::mutex m_token_mutex; // held for a whole call, the request included
    std::optional<auth::ExpiringAccessToken> m_token;
};

} // namespace api::oauth2
