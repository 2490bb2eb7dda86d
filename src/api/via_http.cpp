/*
 * Implements the HTTP client for one base URL. get and post build a request, and send runs it
 * under m_request_mutex while the shared watchdog holds its deadline. Once the call returns, send
 * sorts the failure into its cause. The body is gathered by a content receiver that enforces the
 * size cap. abort_requests and resume_requests set a flag that begin_exchange checks, and
 * abort_requests also forwards an abort to the exchange in flight.
 */
#include "api/via_http.h"

#include <algorithm>

#include <fmt/format.h>

#include "api/error.h"

namespace api {

namespace {

// Connection set-up is never given more than five seconds, whatever the limits say.
constexpr std::chrono::milliseconds max_connect_timeout{5000};

bool is_success(int status) {
    return status >= 200 && status <= 299;
}

} // namespace

template <typename Parser>
ViaHttp<Parser>::ViaHttp(const std::string& base_url, Parser parser, HttpLimits limits)
    : m_client(std::make_unique<httplib::Client>(base_url)),
      m_parser(std::move(parser)),
      m_limits(limits),
      m_watchdog(RequestWatchdog::shared()) {
    set_limits(limits);
}

template <typename Parser>
ViaHttp<Parser>::~ViaHttp() = default;

template <typename Parser>
void ViaHttp<Parser>::set_limits(const HttpLimits& limits) {
    m_limits = limits;
    // The TLS handshake runs where the watchdog cannot stop it: only the time-outs bound it.
    m_client->set_connection_timeout(
        std::min({limits.connect_timeout, max_connect_timeout, limits.deadline}));
    m_client->set_read_timeout(std::min(limits.read_timeout, limits.deadline));
    m_client->set_write_timeout(std::min(limits.write_timeout, limits.deadline));
}

template <typename Parser>
httplib::Headers ViaHttp<Parser>::make_headers(const httplib::Headers& headers) const {
    // Headers is a multimap, so emplace adds entries rather than replacing them: a caller's own
    // Accept or User-Agent ends up beside these.
    httplib::Headers result = m_default_headers;
    result.insert(headers.begin(), headers.end());
    result.emplace("Accept", m_parser.content_type());
    if (m_user_agent) {
        result.emplace("User-Agent", *m_user_agent);
    }
    return result;
}

template <typename Parser>
auto ViaHttp<Parser>::get(const std::string& path, const httplib::Headers& headers) -> value_type {
    httplib::Request request;
    request.method = "GET";
    request.path = path;
    request.headers = make_headers(headers);
    return send(std::move(request));
}

template <typename Parser>
auto ViaHttp<Parser>::post(const std::string& path, const httplib::Headers& headers, const std::string& body,
                           const std::string& content_type) -> value_type {
    httplib::Request request;
    request.method = "POST";
    request.path = path;
    request.headers = headers;
    request.set_header("Content-Type", content_type);
    request.body = body;
    return send(std::move(request));
}

template <typename Parser>
void ViaHttp<Parser>::abort_requests() {
    std::lock_guard lock(m_abort_mutex);
    m_aborted = true;
    // The flag and m_exchange share a mutex with begin_exchange, so an abort reaches either the
    // running exchange or the flag check of the next one.
    if (m_exchange) {
        m_watchdog->abort(m_exchange);
    }
}

template <typename Parser>
void ViaHttp<Parser>::resume_requests() {
    std::lock_guard lock(m_abort_mutex);
    m_aborted = false;
}

template <typename Parser>
auto ViaHttp<Parser>::begin_exchange(RequestWatchdog::Clock::time_point deadline)
    -> std::shared_ptr<Exchange> {
    std::lock_guard lock(m_abort_mutex);
    if (m_aborted) {
        throw Error("Failed to perform request: The request was aborted");
    }
    m_exchange = m_watchdog->begin(*m_client, deadline);
    return m_exchange;
}

template <typename Parser>
void ViaHttp<Parser>::end_exchange(const std::shared_ptr<Exchange>& exchange) {
    m_watchdog->end(exchange);
    std::lock_guard lock(m_abort_mutex);
    m_exchange.reset();
}

template <typename Parser>
auto ViaHttp<Parser>::send(httplib::Request request) -> value_type {
    std::lock_guard request_lock(m_request_mutex);
    const std::size_t max_body_size = m_limits.max_body_size;
    std::string body;
    bool too_large = false;
    // The body is collected here rather than by httplib so that its size is capped after
    // decompression.
    request.content_receiver = [&](const char* data, std::size_t length, std::uint64_t, std::uint64_t) {
        // Written as a subtraction, which cannot overflow because body.size() never exceeds the
        // cap. With a cap of 1000, a body of 900 and a chunk of 200, 200 > 100 refuses the chunk.
        // Returning false makes httplib fail the request.
        if (length > max_body_size - body.size()) {
            too_large = true;
            return false;
        }
        body.append(data, length);
        return true;
    };

    // The deadline is fixed before the exchange begins, and the same value is compared again below
    // to tell an expired deadline from other errors.
    const auto deadline = RequestWatchdog::Clock::now() + m_limits.deadline;
    const auto exchange = begin_exchange(deadline);
    auto result = [&] {
        // The guard ends the exchange even if send throws, so the watchdog never stops this client
        // after the call.
        struct EndExchange {
            ViaHttp& self;
            const std::shared_ptr<Exchange>& exchange;
            ~EndExchange() { self.end_exchange(exchange); }
        } end{*this, exchange};
        return m_client->send(request);
    }();

    // Causes are checked from the most specific: the receiver's refusal, then an abort, then an
    // expired deadline (even one the watchdog has not acted on yet), then httplib's own error.
    if (const auto error = result.error(); error != httplib::Error::Success) {
        if (too_large) {
            throw Error(
                fmt::format("Failed to perform request: The response body exceeds {} bytes", max_body_size));
        }
        if (exchange->ending() == RequestWatchdog::Ending::Aborted) {
            throw Error("Failed to perform request: The request was aborted");
        }
        if (exchange->ending() == RequestWatchdog::Ending::Deadline ||
            RequestWatchdog::Clock::now() >= deadline) {
            throw Error(fmt::format("Failed to perform request: No complete response within {} ms",
                                    m_limits.deadline.count()));
        }
        throw Error("Failed to perform request: Expected " + httplib::to_string(httplib::Error::Success) +
                    ", got " + httplib::to_string(error));
    }
    if (!result) {
        throw Error("Result is empty");
    }
    httplib::Response& response = result.value();
    if (!is_success(response.status)) {
        throw Error("Unexpected status code: Expected a 200 code, got " + std::to_string(response.status));
    }
    // The body went to the receiver instead of the response, so it is put back before parsing.
    response.body = std::move(body);
    return m_parser.parse(response);
}

// Explicit instantiation, matching the extern declaration in the header.
template class ViaHttp<JsonResponseParser>;

} // namespace api
