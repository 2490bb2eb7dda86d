#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Text helpers of the web clients. Inside namespace api, name the foundations' namespace ::util.
namespace api::util {

// Percent-encodes every byte but ASCII letters, digits and "-", ".", "_", "~" (RFC 3986's unreserved
// set), with upper-case hexadecimal digits.
std::string encode_url_component(std::string_view text);

// Turns "%" and two hexadecimal digits (either case) into that byte; every other byte, and a "%"
// that is not followed by two hexadecimal digits, stays as it is.
std::string decode_url_component(std::string_view text);

// An ISO-8601 duration such as "PT3M25S" in whole seconds: years, months (31 days), days, hours,
// minutes and seconds in that order, each at most once. Weeks, fractions, signs, a second "T" or a
// unit out of order give nothing; digits without a unit at the end are ignored.
std::optional<std::int64_t> decode_iso8601_duration(std::string_view text);

// True for an absolute "https://" URL (scheme in any case) with a host and without blanks or
// control characters: the only kind of link that a service's answer may put into a media item.
bool is_https_url(std::string_view url);

} // namespace api::util
