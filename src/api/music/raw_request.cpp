/*
 * Sends single GET requests through an httplib client under HttpLimits, registering each exchange
 * with the shared RequestWatchdog, which can end it at the deadline or on abort. get serializes
 * requests with m_request_mutex, registers the exchange under m_abort_mutex, sends, unregisters,
 * then turns a failure into one error text. abort sets a lasting flag that refuses later requests
 * and asks the watchdog to end the exchange in flight.
 */
#include "api/music/raw_request.h"

#include <algorithm>

#include <fmt/format.h>

#include "api/error.h"

namespace api {

RawRequester::RawRequester(const std::string& base_url, HttpLimits limits, bool follow_redirects)
    : m_limits(limits),
      m_client(std::make_unique<httplib::Client>(base_url)),
      m_watchdog(RequestWatchdog::shared()) {
    // Each time-out is capped by the deadline: a read time-out of 8000 ms under a 5000 ms deadline
    // becomes 5000 ms.
    m_client->set_connection_timeout(std::min(limits.connect_timeout, limits.deadline));
    m_client->set_read_timeout(std::min(limits.read_timeout, limits.deadline));
    m_client->set_write_timeout(std::min(limits.write_timeout, limits.deadline));
    m_client->set_follow_location(follow_redirects);
}

RawRequester::~RawRequester() = default;

RawRequester::Answer RawRequester::get(const std::string& target, const httplib::Headers& headers) {
    std::lock_guard request_lock(m_request_mutex);
    const std::size_t max_body_size = m_limits.max_body_size;
    Answer answer;
    bool too_large = false;
    httplib::Request request;
    request.method = "GET";
    request.path = target;
    request.headers = headers;
    // Collected here rather than by the HTTP library, so that the size is capped after decompression.
    request.content_receiver = [&](const char* data, std::size_t length, std::uint64_t, std::uint64_t) {
        // Written as a subtraction so the sum cannot overflow; the body never exceeds the cap, so
        // it cannot underflow. With cap 1000, body 900 and a 200-byte chunk, 200 > 100 marks it
        // too large, and returning false cancels the transfer.
        if (length > max_body_size - answer.body.size()) {
            too_large = true;
            return false;
        }
        answer.body.append(data, length);
        return true;
    };

    const auto deadline = RequestWatchdog::Clock::now() + m_limits.deadline;
    std::shared_ptr<RequestWatchdog::Exchange> exchange;
    {
        // Checking the flag and registering under one lock means a concurrent abort either is seen
        // here or finds m_exchange set and ends it.
        std::lock_guard lock(m_abort_mutex);
        if (m_aborted) {
            throw Error("The request was aborted");
        }
        exchange = m_exchange = m_watchdog->begin(*m_client, deadline);
    }
    // Sent outside m_abort_mutex so that abort can take the lock and end this exchange while it
    // runs.
    auto result = m_client->send(request);
    m_watchdog->end(exchange);
    {
        std::lock_guard lock(m_abort_mutex);
        m_exchange.reset();
    }

    // The order matters: a cancelled receiver, an abort and a deadline all surface as transfer
    // errors, so their own texts are checked before the library's description.
    if (const auto error = result.error(); error != httplib::Error::Success || !result) {
        if (too_large) {
            throw Error(fmt::format("The response body exceeds {} bytes", max_body_size));
        }
        if (exchange->ending() == RequestWatchdog::Ending::Aborted) {
            throw Error("The request was aborted");
        }
        if (exchange->ending() == RequestWatchdog::Ending::Deadline ||
            RequestWatchdog::Clock::now() >= deadline) {
            throw Error(fmt::format("No complete response within {} ms", m_limits.deadline.count()));
        }
        throw Error(httplib::to_string(error));
    }
    // Any status is returned; judging it is left to the caller.
    answer.status = result->status;
    answer.headers = std::move(result->headers);
    return answer;
}

void RawRequester::abort() {
    std::lock_guard lock(m_abort_mutex);
    m_aborted = true;
    // With nothing in flight only the flag is set, and the next get throws at once.
    if (m_exchange) {
        m_watchdog->abort(m_exchange);
    }
}

} // namespace api
