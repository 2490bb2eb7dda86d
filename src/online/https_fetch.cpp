#include "online/https_fetch.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <charconv>

#include <httplib.h>
#include <openssl/crypto.h>

#include "util/exception.h"
#include "util/safe_thread.h"
#include "util/url_loader.h"

namespace online {

void Cancellation::cancel() {
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
    }
    m_changed.notify_all();
}

bool Cancellation::cancelled() const {
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

HttpsUrl HttpsUrl::parse(const std::string& url) {
    static constexpr std::string_view scheme = "https://";
    if (url.size() < scheme.size() || !std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
            return a == std::tolower(static_cast<unsigned char>(b));
        })) {
        throw util::exception("Refusing a non-https address");
    }
    auto [origin, target] = split_url(url);
    std::string authority = origin.substr(scheme.size());
    HttpsUrl result;
    const auto colon = authority.rfind(':');
    if (colon != std::string::npos) {
        const std::string port = authority.substr(colon + 1);
        int value = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (error != std::errc() || end != port.data() + port.size() || value <= 0 || value > 65535) {
            throw util::exception("Invalid address");
        }
        result.port = value;
        authority.resize(colon);
    }
    if (authority.empty() || authority.find_first_of("@[] \t\r\n") != std::string::npos) {
        throw util::exception("Invalid address");
    }
    result.host = std::move(authority);
    result.target = target.empty() ? "/" : std::move(target);
    return result;
}

std::string resolve_location(const std::string& url, const std::string& location) {
    const auto scheme_end = location.find("://");
    if (scheme_end != std::string::npos && location.find_first_of("/?#") > scheme_end) {
        return location;
    }
    const auto [origin, target] = split_url(url);
    if (location.starts_with("//")) {
        return origin.substr(0, origin.find("//")) + location;
    }
    if (location.starts_with("/")) {
        return origin + location;
    }
    std::string directory = target.substr(0, target.find('?'));
    directory = directory.substr(0, directory.rfind('/') + 1);
    // Remove the dot segments of the merged path.
    const std::string merged = (directory.empty() ? "/" : directory) + location;
    const auto query = merged.find_first_of("?#");
    const std::string path = merged.substr(0, query);
    std::vector<std::string> segments;
    std::size_t from = 1;
    while (from <= path.size()) {
        const auto slash = std::min(path.find('/', from), path.size());
        const std::string segment = path.substr(from, slash - from);
        const bool last = slash == path.size();
        if (segment == "..") {
            if (!segments.empty()) {
                segments.pop_back();
            }
            if (last) {
                segments.emplace_back();
            }
        } else if (segment == ".") {
            if (last) {
                segments.emplace_back();
            }
        } else {
            segments.push_back(segment);
        }
        from = slash + 1;
    }
    std::string normalised;
    for (const auto& segment : segments) {
        normalised += "/" + segment;
    }
    return origin + (normalised.empty() ? "/" : normalised) +
           (query == std::string::npos ? std::string() : merged.substr(query));
}

namespace {

const char* const request_timed_out = "Request timed out";

} // namespace

// What a request's worker and its caller share. The worker never touches anything else of the
// caller's.
class FetchWaiter {
public:
    explicit FetchWaiter(std::shared_ptr<Cancellation> cancellation)
        : m_cancellation(cancellation ? std::move(cancellation) : std::make_shared<Cancellation>()) {}

    enum class Stop { none, cancelled, deadline };

    // Whether the worker should give the download up, and why.
    Stop stop(std::chrono::steady_clock::time_point deadline) const {
        if (m_cancellation->cancelled()) {
            return Stop::cancelled;
        }
        return std::chrono::steady_clock::now() >= deadline ? Stop::deadline : Stop::none;
    }

    void finish(std::optional<FetchResult> result, std::string error) {
        std::lock_guard lock(m_cancellation->m_mutex);
        m_result = std::move(result);
        m_error = std::move(error);
        m_done = true;
        m_cancellation->m_changed.notify_all();
        if (m_wake != nullptr) {
            QMetaObject::invokeMethod(m_wake, "quit", Qt::QueuedConnection);
        }
    }

    // Blocks until the worker is done, the deadline passes or the requests are cancelled.
    FetchResult wait(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(m_cancellation->m_mutex);
        m_cancellation->m_changed.wait_until(lock, deadline,
                                             [this] { return m_done || m_cancellation->m_cancelled; });
        return take(lock);
    }

    // Spins `loop` until the worker is done, the deadline passes or the application quits.
    FetchResult wait_in(QEventLoop& loop, std::chrono::milliseconds timeout) {
        {
            std::lock_guard lock(m_cancellation->m_mutex);
            m_wake = &loop;
        }
        bool timed_out = false;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
            timed_out = true;
            loop.quit();
        });
        timer.start(timeout);
        // Work posted before this loop began (the next steps of a start sequence, say) would wait
        // for the next event to wake it: a local loop does not deliver what its outer loop had
        // queued until something new is posted. It runs now.
        QCoreApplication::sendPostedEvents();
        for (;;) {
            {
                std::lock_guard lock(m_cancellation->m_mutex);
                if (m_done || m_cancellation->m_cancelled) {
                    break;
                }
            }
            // A quitting application ends every local loop with its exit code, and later ones at
            // once with -1; a reload's exit code is not 0 either.
            if (timed_out || loop.exec() != 0) {
                break;
            }
        }
        std::unique_lock lock(m_cancellation->m_mutex);
        m_wake = nullptr;
        if (!m_done && !timed_out) {
            throw RequestCancelled();
        }
        return take(lock);
    }

private:
    FetchResult take(std::unique_lock<std::mutex>&) {
        // A worker that gave up because of the cancellation may have finished first, with an error.
        if (!m_result && m_cancellation->m_cancelled) {
            throw RequestCancelled();
        }
        if (!m_done) {
            throw util::exception(request_timed_out);
        }
        if (!m_result) {
            throw util::exception(m_error);
        }
        return std::move(*m_result);
    }

    std::shared_ptr<Cancellation> m_cancellation;
    // Guarded by the cancellation's mutex.
    bool m_done = false;
    std::optional<FetchResult> m_result;
    std::string m_error;
    QEventLoop* m_wake = nullptr;
};

namespace {

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// In the caller's own words: the worker may stop before the caller wakes, and what the caller and
// the log get must not depend on which of the two sees the end first.
void throw_if_stopped(FetchWaiter::Stop stopped) {
    if (stopped == FetchWaiter::Stop::cancelled) {
        throw RequestCancelled();
    }
    if (stopped == FetchWaiter::Stop::deadline) {
        throw util::exception(request_timed_out);
    }
}

FetchResult perform(std::string url, const FetchOptions& options, const FetchWaiter& waiter,
                    std::chrono::steady_clock::time_point deadline) {
    for (int redirects = 0;; ++redirects) {
        // A redirect that arrives once nobody waits any more opens no further connection.
        throw_if_stopped(waiter.stop(deadline));
        const HttpsUrl address = HttpsUrl::parse(url);
        httplib::SSLClient client(address.host, address.port);
        const auto seconds = [](std::chrono::milliseconds duration) {
            return std::pair<time_t, time_t>(duration.count() / 1000, (duration.count() % 1000) * 1000);
        };
        client.set_connection_timeout(seconds(options.connect_timeout).first, seconds(options.connect_timeout).second);
        client.set_read_timeout(seconds(options.read_timeout).first, seconds(options.read_timeout).second);
        client.set_write_timeout(seconds(options.read_timeout).first, seconds(options.read_timeout).second);
        client.set_follow_location(false);
        client.set_keep_alive(false);
        if (options.tls12_only) {
            SSL_CTX_set_min_proto_version(client.ssl_context(), TLS1_2_VERSION);
            SSL_CTX_set_max_proto_version(client.ssl_context(), TLS1_2_VERSION);
        }
        httplib::Headers headers(options.headers.begin(), options.headers.end());

        FetchResult result;
        bool too_large = false;
        auto stopped = FetchWaiter::Stop::none;
        const auto response = client.Get(
            address.target, headers,
            [&](const httplib::Response& head) {
                result.status = head.status;
                if (head.has_header("Content-Type")) {
                    result.content_type = head.get_header_value("Content-Type");
                }
                const std::string length = head.get_header_value("Content-Length");
                if (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) > options.max_body_size) {
                    too_large = true;
                    return false;
                }
                return true;
            },
            [&](const char* data, std::size_t size) {
                stopped = waiter.stop(deadline);
                if (stopped != FetchWaiter::Stop::none) {
                    return false;
                }
                if (result.body.size() + size > options.max_body_size) {
                    too_large = true;
                    return false;
                }
                result.body.append(data, size);
                return true;
            });
        if (too_large) {
            throw util::exception("Response too large");
        }
        throw_if_stopped(stopped);
        if (!response) {
            throw util::exception(httplib::to_string(response.error()));
        }
        if (options.max_redirects > 0 && is_redirect(response->status) && response->has_header("Location")) {
            if (redirects >= options.max_redirects) {
                throw util::exception("Too many redirects");
            }
            const std::string next = resolve_location(url, response->get_header_value("Location"));
            try {
                HttpsUrl::parse(next);
            } catch (const util::exception&) {
                throw util::exception("Refusing to follow a redirect to a non-https address");
            }
            url = next;
            continue;
        }
        return result;
    }
}

std::shared_ptr<FetchWaiter> start(const std::string& url, const FetchOptions& options,
                                   std::chrono::steady_clock::time_point deadline) {
    HttpsUrl::parse(url); // refuse before starting anything
    // Once its owner has let go (the application quits), nothing new goes out.
    if (options.cancellation && options.cancellation->cancelled()) {
        throw RequestCancelled();
    }
    auto waiter = std::make_shared<FetchWaiter>(options.cancellation);
    // Detached: a request that outlives its deadline ends by itself and owns all it uses.
    util::start_detached("https-fetch", [waiter, url, options, deadline] {
        try {
            waiter->finish(perform(url, options, *waiter, deadline), {});
        } catch (const std::exception& e) {
            waiter->finish(std::nullopt, e.what());
        }
        // Frees this thread's TLS state now, while it is still counted as running, rather than in
        // the thread's exit, which nothing orders before the process's own clean-up.
        OPENSSL_thread_stop();
    });
    return waiter;
}

std::string checked_body(FetchResult result, const std::optional<std::string>& content_type) {
    if (result.status != 200) {
        throw util::exception("Unexpected status code " + std::to_string(result.status));
    }
    if (content_type) {
        if (!result.content_type) {
            throw util::exception("Missing content type");
        }
        if (!result.content_type->starts_with(*content_type)) {
            throw util::exception("Unexpected content type " + *result.content_type);
        }
    }
    return std::move(result.body);
}

} // namespace

FetchResult fetch(const std::string& url, const FetchOptions& options) {
    const auto deadline = std::chrono::steady_clock::now() + options.deadline;
    return start(url, options, deadline)->wait(deadline);
}

std::string fetch_body(const std::string& url, const FetchOptions& options,
                       const std::optional<std::string>& content_type) {
    return checked_body(fetch(url, options), content_type);
}

std::string ui_fetch_body(const std::string& url, const FetchOptions& options,
                          const std::optional<std::string>& content_type) {
    const auto deadline = std::chrono::steady_clock::now() + options.deadline;
    const auto waiter = start(url, options, deadline);
    QEventLoop loop;
    return checked_body(waiter->wait_in(loop, options.deadline), content_type);
}

} // namespace online
