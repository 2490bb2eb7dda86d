#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace util {

// The 32 raw bytes of HMAC-SHA256 of `data` keyed with `key`.
std::string hmac_sha256(std::string_view data, std::string_view key);

// Base64 with the URL and file-name safe alphabet ("-", "_") and no "=" padding.
std::string base64_raw_url_encode(const std::string& bytes);
// The bytes of such a text (padding accepted); empty when it holds any other character.
std::optional<std::string> base64_raw_url_decode(std::string_view text);
// Base64 with the standard alphabet and "=" padding, on one line.
std::string base64_encode(const std::string& bytes);

} // namespace util
