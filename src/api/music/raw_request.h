#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <httplib.h>

#include "api/http_limits.h"
#include "api/request_watchdog.h"

namespace api {

// GET requests whose answers the caller checks itself (pages, scripts, answers with their own error
// texts), bounded like every exchange of the web clients: connection and silence time-outs, a
// deadline for the whole exchange and a cap on the body. Certificates are always verified. Requests
// of one object run one after another; abort() may come from any thread.
class RawRequester {
public:
    struct Answer {
        int status = 0;
        httplib::Headers headers;
        std::string body;
    };

    // `base_url` is scheme, host and optional port. With `follow_redirects` the HTTP library follows
    // redirects, to other hosts too; each hop is bounded by the time-outs only.
    RawRequester(const std::string& base_url, HttpLimits limits, bool follow_redirects = false);
    ~RawRequester();
    RawRequester(const RawRequester&) = delete;
    RawRequester& operator=(const RawRequester&) = delete;

    // Any status is an answer. Throws api::Error with the reason alone for a failed transfer: "The
    // request was aborted", "No complete response within <n> ms", "The response body exceeds <n>
    // bytes" or the HTTP library's description of the error.
    Answer get(const std::string& target, const httplib::Headers& headers);

    // Ends the request in flight and refuses every later one.
    void abort();

    const HttpLimits& limits() const noexcept { return m_limits; }

private:
    HttpLimits m_limits;
    std::unique_ptr<httplib::Client> m_client;
    std::shared_ptr<RequestWatchdog> m_watchdog;

    std::mutex m_request_mutex; // held for a whole exchange; taken before m_abort_mutex
    std::mutex m_abort_mutex;   // guards m_aborted and m_exchange; taken before the watchdog's
    bool m_aborted = false;
    std::shared_ptr<RequestWatchdog::Exchange> m_exchange;
};

} // namespace api
