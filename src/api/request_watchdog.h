#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "util/safe_thread.h"

namespace httplib {
class Client;
}

namespace api {

// Ends HTTP exchanges that overrun their deadline or that their owner aborts. cpp-httplib's
// Client::stop() may be called from another thread while a request runs: it shuts the request's
// socket down, and the request fails at once. The watchdog does that from a thread of its own, again
// and again until the exchange has ended, since a request that had not reached its socket yet
// misses a single stop. One watchdog serves every client alive; its thread ends with the last one.
class RequestWatchdog {
public:
    using Clock = std::chrono::steady_clock;

    enum class Ending { Pending, Deadline, Aborted };

    // One exchange under watch, from begin() to end().
    class Exchange {
    public:
        // Why the watchdog ended it; Pending when it did not. Final once end() has returned.
        Ending ending() const noexcept { return m_ending.load(); }

    private:
        friend class RequestWatchdog;

        std::mutex m_mutex;                  // held while the client is being stopped
        httplib::Client* m_client = nullptr; // guarded by m_mutex; null once ended
        Clock::time_point m_deadline;        // guarded by the watchdog's mutex
        std::atomic<Ending> m_ending{Ending::Pending};
    };

    static std::shared_ptr<RequestWatchdog> shared();
    ~RequestWatchdog();

    RequestWatchdog(const RequestWatchdog&) = delete;
    RequestWatchdog& operator=(const RequestWatchdog&) = delete;

    // Any thread. `client` must stay alive until end(). After end() the client is never stopped on
    // behalf of this exchange again.
    std::shared_ptr<Exchange> begin(httplib::Client& client, Clock::time_point deadline);
    void end(const std::shared_ptr<Exchange>& exchange);
    // Ends the exchange now; returns at once, without waiting for the request to fail.
    void abort(const std::shared_ptr<Exchange>& exchange);

private:
    RequestWatchdog();
    void run();

    std::mutex m_mutex; // guards m_exchanges, the exchanges' deadlines and m_stop; taken before no other
    std::condition_variable m_wake;
    bool m_stop = false;
    std::vector<std::shared_ptr<Exchange>> m_exchanges;
    ::util::safe_thread m_thread; // last: starts once the members above exist
};

} // namespace api
