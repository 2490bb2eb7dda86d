/*
 * Keeps a list of watched exchanges and one thread that sleeps until the earliest deadline or a
 * wake-up. On each pass it marks overdue exchanges and stops their clients outside the list lock.
 * begin adds an exchange, abort moves its deadline to the past, and end detaches the client and
 * removes it. Each exchange's own mutex makes end wait out a stop already in progress.
 */
#include "api/request_watchdog.h"

#include <algorithm>

#include <httplib.h>

#include "util/safe_thread.h"

namespace api {

namespace {

// How often an overdue exchange is stopped again until it has ended.
constexpr std::chrono::milliseconds retry_interval{20};

} // namespace

// The static weak_ptr lets the instance die with its last user; a later call then builds a new one
// with a new thread.
std::shared_ptr<RequestWatchdog> RequestWatchdog::shared() {
    static std::mutex mutex;
    static std::weak_ptr<RequestWatchdog> current;
    std::lock_guard lock(mutex);
    auto watchdog = current.lock();
    if (!watchdog) {
        // new rather than make_shared, because the constructor is private.
        watchdog.reset(new RequestWatchdog());
        current = watchdog;
    }
    return watchdog;
}

RequestWatchdog::RequestWatchdog()
    : m_thread(::util::safe_thread("http-request-watchdog", [this] { run(); })) {}

RequestWatchdog::~RequestWatchdog() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

std::shared_ptr<RequestWatchdog::Exchange> RequestWatchdog::begin(httplib::Client& client,
                                                                  Clock::time_point deadline) {
    auto exchange = std::make_shared<Exchange>();
    exchange->m_client = &client;
    {
        std::lock_guard lock(m_mutex);
        exchange->m_deadline = deadline;
        m_exchanges.push_back(exchange);
    }
    m_wake.notify_all();
    return exchange;
}

void RequestWatchdog::end(const std::shared_ptr<Exchange>& exchange) {
    {
        // Clearing the client under the exchange's mutex waits for a stop in progress, so after
        // end the thread no longer touches this client.
        std::lock_guard lock(exchange->m_mutex);
        exchange->m_client = nullptr;
    }
    std::lock_guard lock(m_mutex);
    std::erase(m_exchanges, exchange);
}

void RequestWatchdog::abort(const std::shared_ptr<Exchange>& exchange) {
    {
        std::lock_guard lock(m_mutex);
        Ending pending = Ending::Pending;
        // The compare-exchange keeps the first reason: an exchange already marked Deadline stays
        // so. The minimum deadline makes the next pass treat it as due.
        exchange->m_ending.compare_exchange_strong(pending, Ending::Aborted);
        exchange->m_deadline = Clock::time_point::min();
    }
    m_wake.notify_all();
}

void RequestWatchdog::run() {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        const auto now = Clock::now();
        auto next = Clock::time_point::max();
        std::vector<std::shared_ptr<Exchange>> due;
        for (const auto& exchange : m_exchanges) {
            if (exchange->m_deadline <= now) {
                Ending pending = Ending::Pending;
                exchange->m_ending.compare_exchange_strong(pending, Ending::Deadline);
                due.push_back(exchange);
            } else {
                next = std::min(next, exchange->m_deadline);
            }
        }
        if (!due.empty()) {
            // Stopping waits while the client connects: not with the list locked.
            lock.unlock();
            for (const auto& exchange : due) {
                std::lock_guard exchange_lock(exchange->m_mutex);
                if (exchange->m_client != nullptr) {
                    exchange->m_client->stop();
                }
            }
            lock.lock();
            // Due exchanges stay listed until end, so they are stopped again every 20 ms.
            next = std::min(next, Clock::now() + retry_interval);
        }
        if (next == Clock::time_point::max()) {
            m_wake.wait(lock);
        } else {
            m_wake.wait_until(lock, next);
        }
    }
}

} // namespace api
