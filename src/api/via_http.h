#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <httplib.h>

#include "api/http_limits.h"
#include "api/request_watchdog.h"
#include "api/response_parser.h"

namespace api {

// The HTTP part of a web client: one cpp-httplib client for the service's base URL, the parser that
// checks and reads its answers, default headers and a user agent. Every exchange is bounded by the
// limits (connection, silence, whole exchange, body size); certificates are always verified against
// what OpenSSL's default paths trust (SSL_CERT_FILE points them elsewhere). Redirects are not
// followed. Requests of one object run one after another.
//
// Failures are api::Error, in this order of checks: "Failed to perform request: Expected Success,
// got <httplib error>" (or "... The request was aborted", "... No complete response within <n> ms",
// "... The response body exceeds <n> bytes"), "Result is empty", "Unexpected status code: Expected a
// 200 code, got <status>", then what the parser throws.
template <typename Parser>
class ViaHttp {
public:
    using value_type = typename Parser::value_type;

    // `base_url` is scheme, host and optional port, such as "https://api.example.com" or
    // "http://127.0.0.1:8080". Sends nothing. Throws std::invalid_argument for a scheme other than
    // http and https.
    ViaHttp(const std::string& base_url, Parser parser, HttpLimits limits = {});
    virtual ~ViaHttp();

    ViaHttp(const ViaHttp&) = delete;
    ViaHttp& operator=(const ViaHttp&) = delete;

    // GET of `path` (with its query) with make_headers(headers).
    value_type get(const std::string& path, const httplib::Headers& headers = {});
    // POST of `body` with exactly `headers` and the content type: no default headers, no "Accept",
    // no user agent.
    value_type post(const std::string& path, const httplib::Headers& headers, const std::string& body,
                    const std::string& content_type);
    // The default headers, `headers`, "Accept" with the parser's content type and "User-Agent" when
    // one is set.
    httplib::Headers make_headers(const httplib::Headers& headers) const;

    // Settings: set up before the first request, or between requests on the thread that sends them.
    httplib::Client& http_client() noexcept { return *m_client; }
    httplib::Headers& default_headers() noexcept { return m_default_headers; }
    const Parser& parser() const noexcept { return m_parser; }
    const std::optional<std::string>& user_agent() const noexcept { return m_user_agent; }
    void set_user_agent(std::optional<std::string> user_agent) { m_user_agent = std::move(user_agent); }
    const HttpLimits& limits() const noexcept { return m_limits; }
    void set_limits(const HttpLimits& limits);

    // Any thread; returns at once. Ends the exchange in flight and refuses every later one ("The
    // request was aborted") until resume_requests().
    void abort_requests();
    void resume_requests();

private:
    using Exchange = RequestWatchdog::Exchange;

    value_type send(httplib::Request request);
    std::shared_ptr<Exchange> begin_exchange(RequestWatchdog::Clock::time_point deadline);
    void end_exchange(const std::shared_ptr<Exchange>& exchange);

    std::unique_ptr<httplib::Client> m_client;
    Parser m_parser;
    httplib::Headers m_default_headers;
    std::optional<std::string> m_user_agent;
    HttpLimits m_limits;
    std::shared_ptr<RequestWatchdog> m_watchdog;

    std::mutex m_request_mutex; // held for a whole exchange; taken before m_abort_mutex
    std::mutex m_abort_mutex;   // guards m_aborted and m_exchange; taken before the watchdog's
    bool m_aborted = false;
    std::shared_ptr<Exchange> m_exchange;
};

extern template class ViaHttp<JsonResponseParser>;

} // namespace api
