/*
 * Fetches and caches an application token by the client-credentials grant. get_access_token takes
 * the mutex and calls internal_get. internal_get reuses the cached token while enough lifetime is
 * left; otherwise it posts the grant, checks the token type and computes the expiry from the
 * injected clock. Every failure comes out as api::Error, and forget_token empties the cache under
 * the same mutex.
 */
#include "api/oauth2/oauth2_api.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "api/error.h"
#include "api/json_member.h"

namespace api::oauth2 {

namespace {

// Seconds, a fractional value truncated; wildly large values are held to a century so that the
// arithmetic below cannot overflow.
std::int64_t read_seconds(const nlohmann::json& value) {
    // A century is 3153600000 seconds; times 1000 it is still far below the int64 range.
    constexpr double century = 100.0 * 365 * 24 * 3600;
    if (value.is_number_float()) {
        return static_cast<std::int64_t>(std::clamp(value.get<double>(), -century, century));
    }
    return std::clamp(value.get<std::int64_t>(), static_cast<std::int64_t>(-century),
                      static_cast<std::int64_t>(century));
}

} // namespace

OAuth2Api::OAuth2Api(const std::string& base_url, std::string token_path, const std::string& client_id,
                     const std::string& client_secret, HttpLimits limits, Now now)
    : ViaHttp<JsonResponseParser>(base_url, JsonResponseParser("application/json"), limits),
      m_token_path(std::move(token_path)),
      m_now(std::move(now)) {
    // Set once on the client, so every request this client sends carries the credentials.
    http_client().set_basic_auth(client_id, client_secret);
}

std::string OAuth2Api::get_access_token(std::chrono::milliseconds min_validity) {
    std::lock_guard lock(m_token_mutex);
    try {
        // Every other exception is wrapped with its message. The mutex is held throughout, so
        // concurrent callers wait and then reuse the token that was fetched.
        return internal_get(min_validity).token;
    } catch (const nlohmann::json::parse_error&) {
        // The parser quotes the text near the fault, which may hold a token.
        throw Error("Failed to get access token: The answer is not valid JSON");
    } catch (const std::exception& e) {
        throw Error(std::string("Failed to get access token: ") + e.what());
    }
}

void OAuth2Api::forget_token() {
    std::lock_guard lock(m_token_mutex);
    m_token.reset();
}

const auth::ExpiringAccessToken& OAuth2Api::internal_get(std::chrono::milliseconds min_validity) {
    const auto min_validity_ms = min_validity.count();
    // For example, expires_in 3600 with min_validity 180000 ms reuses the token until 3420 s after
    // it was fetched.
    if (m_token && now_ms() < m_token->expires_at - min_validity_ms) {
        return *m_token;
    }
    // Cleared before the request, so a failed refresh leaves no stale token behind.
    m_token.reset();

    const auto answer =
        post(m_token_path, {}, "grant_type=client_credentials", "application/x-www-form-urlencoded");
    const auto token_type = json_member(answer, "token_type").get<std::string>();
    if (token_type != "Bearer") {
        throw Error("Unexpected token type of refreshed access token: Expected Bearer, got " + token_type);
    }
    const auto expires_in = read_seconds(json_member(answer, "expires_in"));
    // The clock is read after the answer arrives, so the request's own duration is not taken off
    // the lifetime.
    const auto expires_at = expires_in * 1000 + now_ms();
    m_token = auth::ExpiringAccessToken{json_member(answer, "access_token").get<std::string>(), expires_at};
    // For example, expires_in 120 with min_validity 180000 ms fails here at once.
    if (now_ms() >= m_token->expires_at - min_validity_ms) {
        throw Error("The fresh access token expires too quickly");
    }
    return *m_token;
}

std::int64_t OAuth2Api::now_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_now().time_since_epoch()).count();
}

} // namespace api::oauth2
