/*
 * Obtains the Apple Music web player's bearer token by scraping. get_access_token() fetches the
 * start page, finds the main index script in it, fetches that script and cuts out the first JWT
 * that begins with the known header. It then checks the token's iat and exp claims against the
 * injected clock before caching it. fetch() follows same-origin redirects and turns each request
 * failure into an api::Error that names the path. The scanning and decoding helpers are free
 * functions on plain strings, and m_token_mutex serialises cache reads, refreshes and
 * forget_token().
 */
#include "api/music/apple_music_web_token_source.h"

#include <algorithm>
#include <cmath>

#include <date/date.h>
#include <fmt/format.h>

#include "api/error.h"
#include "util/encoding.h"

namespace api::music {

namespace {

using SystemTime = std::chrono::system_clock::time_point;

constexpr int max_redirects = 5;
constexpr std::size_t max_script_path_length = 1024;

// The Base64url alphabet without padding, used both for script paths and for token parts.
bool is_base64url(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// What a script path in the page may hold: the characters of plain URL paths.
bool is_path_character(char c) {
    return is_base64url(c) || c == '.' || c == '~' || c == '/' || c == '%' || c == '+' || c == '@';
}

// The blanks of ECMAScript's \s that occur in HTML.
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Other statuses, including a redirect status without a Location header, fall through to the
// non-200 check in fetch.
bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Like the formatting library's default for system-clock instants: UTC date, blank, time of day in
// microseconds.
std::string format_time(SystemTime time) {
    return date::format("%F %T", std::chrono::floor<std::chrono::microseconds>(time));
}

// A time claim in whole seconds: an integer, or a floating-point number rounded to the nearest
// second. Values beyond a few thousand years are refused rather than overflowing the clock.
SystemTime time_claim(const nlohmann::json& payload, const char* name) {
    // 1e11 seconds is about 3170 years, so the whole seconds and their later milliseconds (1e14)
    // stay well within a 64-bit count.
    constexpr double limit = 1e11;
    const auto it = payload.find(name);
    if (it == payload.end()) {
        throw Error("claim not found");
    }
    double seconds = 0;
    if (it->is_number_float()) {
        // A fractional claim is rounded to the nearest second, for example 12.5 to 13.
        seconds = std::round(it->get<double>());
    } else if (it->is_number()) {
        seconds = static_cast<double>(it->get<std::int64_t>());
    } else {
        throw Error("claim type mismatch");
    }
    // The test is written negated so that a value that compares false with the limit is refused as
    // well.
    if (!(std::abs(seconds) < limit)) {
        throw Error("claim out of range");
    }
    return SystemTime(std::chrono::seconds(static_cast<std::int64_t>(seconds)));
}

} // namespace

HttpLimits AppleMusicWebTokenSource::default_limits() {
    HttpLimits limits;
    limits.connect_timeout = std::chrono::seconds(5);
    limits.read_timeout = std::chrono::seconds(10);
    limits.write_timeout = std::chrono::seconds(10);
    limits.deadline = std::chrono::seconds(30);
    // 32 MiB leaves room for a main script of a few megabytes.
    limits.max_body_size = 32 * 1024 * 1024;
    return limits;
}

AppleMusicWebTokenSource::AppleMusicWebTokenSource(std::string web_player_url, HttpLimits limits, Now now)
    : m_web_player_url(std::move(web_player_url)),
      m_now(std::move(now)),
      m_requester(m_web_player_url, limits) {}

AppleMusicWebTokenSource::~AppleMusicWebTokenSource() = default;

std::shared_ptr<auth::ExpiringAccessToken>
AppleMusicWebTokenSource::get_access_token(std::chrono::milliseconds min_validity) {
    // The lock is held across both fetches, so a concurrent caller waits and then finds the new
    // token cached.
    std::lock_guard lock(m_token_mutex);
    const auto valid_long_enough = [&](std::int64_t expires_at_ms) {
        // For example, a token expiring at 1000000 ms with min_validity 180000 ms is reused only
        // while the clock reads below 820000 ms.
        const auto limit = std::chrono::milliseconds(expires_at_ms) - min_validity;
        return m_now().time_since_epoch() < limit;
    };
    if (m_token && valid_long_enough(m_token->expires_at)) {
        return m_token;
    }

    const httplib::Headers headers = {{"Origin", m_web_player_url}};
    const auto page = fetch("/", headers);
    const auto script_path = find_index_script_path(page);
    if (!script_path) {
        throw Error("No matching index script found");
    }
    const auto script = fetch(*script_path, headers);
    auto token = find_jwt_with_header(script, web_player_token_header());
    if (token.empty()) {
        throw Error("No token found");
    }

    nlohmann::json payload;
    try {
        // Library errors from Base64 or JSON decoding are wrapped, so callers see only api::Error.
        payload = decode_jwt_payload(token);
    } catch (const std::exception& e) {
        throw Error(fmt::format("Failed to decode JWT: {}", e.what()));
    }
    const auto now = m_now();
    const auto issued_at = time_claim(payload, "iat");
    // A token issued after the clock's current time is refused rather than cached.
    if (issued_at > now) {
        throw Error(
            fmt::format("Issued at lies in the future: {} ({})", format_time(issued_at), format_time(now)));
    }
    const auto expires = time_claim(payload, "exp");
    if (expires <= now) {
        throw Error(fmt::format("The access token is already expired: {} ({})", format_time(expires),
                                format_time(now)));
    }
    const auto expires_at_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(expires.time_since_epoch()).count();
    // The same rule as the cache check: for example, a token with two minutes left fails a
    // three-minute minimum here and is not cached.
    if (!valid_long_enough(expires_at_ms)) {
        throw Error(fmt::format("The access token expires too quickly: {} ({})", format_time(expires),
                                format_time(now)));
    }
    // This is reached only after every check has passed, so any failure above leaves the earlier
    // token cached.
    m_token = std::make_shared<auth::ExpiringAccessToken>(
        auth::ExpiringAccessToken{std::move(token), expires_at_ms});
    return m_token;
}

void AppleMusicWebTokenSource::forget_token() {
    std::lock_guard lock(m_token_mutex);
    m_token.reset();
}

void AppleMusicWebTokenSource::abort() {
    m_requester.abort();
}

std::string AppleMusicWebTokenSource::fetch(const std::string& path, const httplib::Headers& headers) {
    // `target` follows the redirects, while error messages keep naming the original path.
    std::string target = path;
    for (int redirects = 0;; ++redirects) {
        RawRequester::Answer answer;
        try {
            // Only api::Error is rewrapped with the path; other exceptions propagate unchanged.
            answer = m_requester.get(target, headers);
        } catch (const Error& e) {
            throw Error(fmt::format("Request failed ({}): {}", path, e.what()));
        }
        if (is_redirect(answer.status) && answer.headers.count("Location") != 0) {
            auto location = answer.headers.find("Location")->second;
            // Only within the web player's origin: elsewhere the exchange would leave this client's
            // bounds.
            if (location.starts_with(m_web_player_url + "/")) {
                location.erase(0, m_web_player_url.size());
            }
            // An absolute URL elsewhere, a path without a leading "/", or a scheme-relative
            // "//host" would leave the origin, so each is refused.
            if (!location.starts_with("/") || location.starts_with("//")) {
                throw Error(fmt::format("Request failed ({}): Redirect to another origin", path));
            }
            if (redirects == max_redirects) {
                throw Error(fmt::format("Request failed ({}): Too many redirects", path));
            }
            target = std::move(location);
            continue;
        }
        if (answer.status != 200) {
            throw Error(fmt::format("Unexpected status code ({}): {}", path, answer.status));
        }
        // Only a 200 answer returns a body; any other status throws.
        return std::move(answer.body);
    }
}

std::optional<std::string> find_index_script_path(std::string_view page) {
    constexpr std::string_view attribute = "crossorigin";
    constexpr std::string_view source = "src=\"";
    constexpr std::string_view prefix = "/assets/index";
    constexpr std::string_view suffix = ".js";
    // Each occurrence is tried in turn; a candidate that fails a check moves the search on by one
    // character.
    for (auto at = page.find(attribute); at != std::string_view::npos; at = page.find(attribute, at + 1)) {
        auto rest = page.substr(at + attribute.size());
        const auto blanks = std::find_if_not(rest.begin(), rest.end(), is_blank) - rest.begin();
        // At least one blank must separate the attribute from src, so a valued attribute such as
        // `crossorigin="…"` is skipped.
        if (blanks == 0) {
            continue;
        }
        rest.remove_prefix(static_cast<std::size_t>(blanks));
        if (!rest.starts_with(source)) {
            continue;
        }
        rest.remove_prefix(source.size());
        const auto end = rest.find('"');
        // A src without a closing quote, or one longer than 1024 bytes, is skipped.
        if (end == std::string_view::npos || end > max_script_path_length) {
            continue;
        }
        const auto path = rest.substr(0, end);
        // The length test needs at least one character between prefix and suffix:
        // "/assets/index.js" (16 = 13 + 3) is refused, "/assets/index-a1.js" is taken.
        if (path.size() > prefix.size() + suffix.size() && path.starts_with(prefix) &&
            path.ends_with(suffix) && std::all_of(path.begin(), path.end(), is_path_character)) {
            return std::string(path);
        }
    }
    return std::nullopt;
}

std::string find_jwt_with_header(std::string_view text, std::string_view header) {
    const auto start = text.find(header);
    // An empty header would match at offset zero, so it yields no token; only the first occurrence
    // of the header is examined.
    if (header.empty() || start == std::string_view::npos) {
        return {};
    }
    std::size_t at = start + header.size();
    // One Base64url part after a ".", at least one character long.
    const auto part = [&]() {
        if (at >= text.size() || text[at] != '.') {
            return false;
        }
        const auto first = ++at;
        while (at < text.size() && is_base64url(text[at])) {
            ++at;
        }
        return at > first;
    };
    // The header itself is the first part; the signature ends at the first character outside
    // Base64url, such as a closing quote.
    if (!part() || !part()) {
        return {};
    }
    return std::string(text.substr(start, at - start));
}

const std::string& web_player_token_header() {
    // Built on the first call only; ordered_json keeps the key order alg, typ, kid, so the encoded
    // text matches the header as it appears in the script.
    static const std::string header = ::util::base64_raw_url_encode(
        nlohmann::ordered_json{{"alg", "ES256"}, {"typ", "JWT"}, {"kid", "WebPlayKid"}}.dump());
    return header;
}

nlohmann::json decode_jwt_payload(std::string_view token) {
    const auto first_dot = token.find('.');
    // Exactly two dots are required: a missing second dot or any third dot throws.
    const auto second_dot = first_dot == std::string_view::npos ? first_dot : token.find('.', first_dot + 1);
    if (second_dot == std::string_view::npos || token.find('.', second_dot + 1) != std::string_view::npos) {
        throw std::invalid_argument("The token does not have three parts");
    }
    const auto decode_object = [](std::string_view part) {
        const auto bytes = ::util::base64_raw_url_decode(part);
        if (!bytes) {
            throw std::invalid_argument("A token part is not Base64url");
        }
        auto value = nlohmann::json::parse(*bytes);
        if (!value.is_object()) {
            throw std::invalid_argument("A token part is not a JSON object");
        }
        return value;
    };
    (void)decode_object(token.substr(0, first_dot));
    return decode_object(token.substr(first_dot + 1, second_dot - first_dot - 1));
}

} // namespace api::music
