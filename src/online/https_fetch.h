#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/exception.h"

// Bounded HTTPS GETs for the online services. Every request runs on a worker thread of its own and
// is bounded three ways: 5 s at most to connect, a read timeout per receive, and an overall
// deadline after which the caller gets "Request timed out" while the worker winds down on its own
// (it aborts at its next chunk or before it would follow a redirect, and holds nothing of the
// caller's). Only https addresses are fetched, a redirect is followed only to another https
// address, and a body larger than the cap is refused. TLS certificates are verified against
// OpenSSL's default trust (SSL_CERT_FILE).
namespace online {

// Lets the owner of requests abandon them all at once (Quit, a reload): waiting callers return
// "Request cancelled" immediately. Any thread.
class Cancellation {
public:
    void cancel();
    bool cancelled() const;

private:
    friend class FetchWaiter;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_cancelled = false;
};

// What a request throws when its owner abandoned it (a Cancellation, or the application quitting or
// reloading): "Request cancelled". It says nothing about the server, so no answer is to be
// remembered from it.
class RequestCancelled : public util::exception {
public:
    RequestCancelled() : util::exception("Request cancelled") {}
};

struct FetchOptions {
    std::chrono::milliseconds connect_timeout{5000};
    std::chrono::milliseconds read_timeout{10000};
    std::chrono::milliseconds deadline{20000};
    std::size_t max_body_size = 2 * 1024 * 1024;
    // 0: a redirect is answered like any other status.
    int max_redirects = 5;
    std::vector<std::pair<std::string, std::string>> headers;
    // Offer and accept TLS 1.2 alone.
    bool tls12_only = false;
    std::shared_ptr<Cancellation> cancellation;
};

struct FetchResult {
    int status = 0;
    std::optional<std::string> content_type;
    std::string body;
};

// The parts of an https address; throws util::exception "Refusing a non-https address" or
// "Invalid address".
struct HttpsUrl {
    std::string host;
    int port = 443;
    std::string target; // path and query as given, "/" when empty

    static HttpsUrl parse(const std::string& url);
};

// Where a redirect's Location points, seen from `url` (absolute, scheme-relative, absolute path or
// relative path).
std::string resolve_location(const std::string& url, const std::string& location);

// The GET, blocking the calling thread (never the UI thread: see ui_fetch_body). Returns any final
// status; throws util::exception for a transport failure (the HTTP library's error text), "Request
// timed out", RequestCancelled, "Response too large", "Too many redirects" and the address
// errors above ("Refusing to follow a redirect to a non-https address" for a redirect).
FetchResult fetch(const std::string& url, const FetchOptions& options);

// fetch, then the body of a 200 answer; otherwise throws "Unexpected status code <status>", and
// with an expected content type "Missing content type" or "Unexpected content type <value>" when
// the Content-Type does not begin with it.
std::string fetch_body(const std::string& url, const FetchOptions& options,
                       const std::optional<std::string>& content_type = std::nullopt);

// fetch_body for the Qt main thread: it keeps processing events while it waits, and returns at
// once when the application quits (throwing RequestCancelled).
std::string ui_fetch_body(const std::string& url, const FetchOptions& options,
                          const std::optional<std::string>& content_type = std::nullopt);

} // namespace online
