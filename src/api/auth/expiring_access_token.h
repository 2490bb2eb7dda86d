#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace api::auth {

// A bearer token and the instant it expires. The token is a secret: it is sent, never logged.
struct ExpiringAccessToken {
    std::string token;
    std::int64_t expires_at = 0; // milliseconds since the Unix epoch (system clock)
};

// Something that hands out access tokens valid for at least a given time, renewing them as needed.
template <typename Token>
class AccessTokenSource {
public:
    virtual ~AccessTokenSource() = default;

    virtual std::shared_ptr<Token> get_access_token(std::chrono::milliseconds min_validity) = 0;

protected:
    AccessTokenSource() = default;
    AccessTokenSource(const AccessTokenSource&) = default;
    AccessTokenSource& operator=(const AccessTokenSource&) = default;
};

} // namespace api::auth
