/*
 * Serves HTTP endpoints that music-service clients fetch besides their search: a
 * client-credentials token endpoint and a web player whose page links a script carrying a JWT.
 * Each object keeps its counters and last token in a State held by shared_ptr, and the server's
 * handlers capture their own copy of that pointer, so the State lives as long as either side.
 * Counters are atomic and the last token is guarded by a mutex, so a test thread can read them
 * while the server thread answers.
 */
#include "support/api/music_services.h"

#include <fmt/format.h>

#include "support/paths.h"
#include "support/temp_dir.h"
#include "util/encoding.h"

namespace test::api {

// Reads tests/data/api/<name> under the source tree.
std::string fixture(std::string_view name) {
    return read_file(source_dir() / "tests" / "data" / "api" / name);
}

TokenEndpoint::TokenEndpoint(HttpServer& server, const std::string& path, std::string client_id,
                             std::string client_secret, int expires_in)
    : m_state(std::make_shared<State>()) {
    // The expected header: "Basic " plus the base64 of "id:secret".
    m_state->login = "Basic " + ::util::base64_encode(client_id + ":" + client_secret);
    m_state->expires_in = expires_in;
    server.post(path, [state = m_state](const httplib::Request& request, httplib::Response& response) {
        // A mismatch in the login, the content type or the exact body gives 401 with
        // invalid_client and issues no token.
        if (request.get_header_value("Authorization") != state->login ||
            request.get_header_value("Content-Type") != "application/x-www-form-urlencoded" ||
            request.body != "grant_type=client_credentials") {
            response.status = 401;
            response.set_content(R"({"error":"invalid_client","error_description":"Invalid client"})",
                                 "application/json");
            return;
        }
        // The counter is incremented first, so the first token is "token-1".
        const nlohmann::json token = {{"access_token", "token-" + std::to_string(++state->issued)},
                                      {"token_type", "Bearer"},
                                      {"expires_in", state->expires_in},
                                      {"scope", ""}};
        response.set_content(token.dump(), "application/json;charset=UTF-8");
    });
}

std::string make_jwt(const nlohmann::json& payload, const nlohmann::ordered_json& header) {
    // Header and payload are JSON-dumped and base64url-encoded without padding, then joined with a
    // fixed third segment that is not computed from either.
    return ::util::base64_raw_url_encode(header.dump()) + "." +
           ::util::base64_raw_url_encode(payload.dump()) + ".c2lnbmF0dXJlLW9mLW5vYm9keQ";
}

AppleWebPlayer::AppleWebPlayer(HttpServer& server, std::chrono::seconds valid_for)
    : m_state(std::make_shared<State>()) {
    m_state->valid_for = valid_for;
    server.get("/", [](const httplib::Request&, httplib::Response& response) {
        // A 302 redirect to the browse page.
        response.status = 302;
        response.set_header("Location", "/us/browse");
    });
    server.get("/us/browse", [](const httplib::Request&, httplib::Response& response) {
        // The page names script_path in one script tag among other asset links.
        const auto page = fmt::format(R"(<!DOCTYPE html><html lang="en-US"><head><meta charset="utf-8">
<title>Apple Music - Web Player</title>
<link rel="modulepreload" crossorigin href="/assets/vendor-77aa01.js">
<script type="module" crossorigin src="{}"></script>
<script type="module" crossorigin src="/assets/index-legacy-0b1c2d.js"></script>
<link rel="stylesheet" href="/assets/index-55e0f1.css">
</head><body><div id="app"></div></body></html>
)",
                                      script_path);
        response.set_content(page, "text/html; charset=utf-8");
    });
    server.get(script_path, [state = m_state](const httplib::Request&, httplib::Response& response) {
        // Unix seconds; iat is 60 s back and exp valid_for ahead, e.g. now + 86400 for the default
        // 24 hours.
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        const int n = ++state->issued;
        const auto token = make_jwt({{"iss", "ZZ9PLURAL0"},
                                     {"iat", now - 60},
                                     {"exp", now + state->valid_for.count()},
                                     {"root_https_origin", {"apple.com"}},
                                     {"n", n}});
        {
            // Stored under the mutex, so last_token() on another thread reads a whole string.
            std::lock_guard lock(state->mutex);
            state->last_token = token;
        }
        // A second JWT with its own header is placed ahead of the developer token, so the script
        // holds more than one token-shaped string.
        const auto other = make_jwt({{"sub", "analytics"}}, {{"alg", "HS256"}, {"typ", "JWT"}});
        // Doubled braces print as literal braces in fmt.
        const auto script = fmt::format(
            R"(const e="{}";function Ke(t){{return t.split(".")}}var Jt={{developerToken:"{}",app:{{name:"web"}}}};export{{Jt as default}};)",
            other, token);
        response.set_content(script, "text/javascript");
    });
}

std::string AppleWebPlayer::last_token() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->last_token;
}

} // namespace test::api
