#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace util {

template <typename Signature>
class Memoized;

// Remembers the result of a slow function per argument. Callers asking for an argument whose result
// is being computed wait for that one computation; results for different arguments are computed in
// parallel. Every result is kept (empty ones too) until it is older than the expiry; a failure is
// not kept: its exception reaches the caller that ran it, and the next caller computes again.
// Any thread; the instance must outlive every call in progress.
template <typename R, typename Arg>
class Memoized<R(Arg)> {
public:
    using Clock = std::chrono::steady_clock;

    // `expiry` absent: results never expire. `now` serves tests that control the time.
    explicit Memoized(std::function<R(Arg)> function,
                      std::optional<std::chrono::milliseconds> expiry = std::nullopt,
                      std::function<Clock::time_point()> now = &Clock::now)
        : m_function(std::move(function)),
          m_expiry(expiry),
          m_now(std::move(now)) {}
    virtual ~Memoized() = default;

    Memoized(const Memoized&) = delete;
    Memoized& operator=(const Memoized&) = delete;

    virtual R operator()(const Arg& argument) {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return !m_in_flight.contains(argument); });
        sweep();
        if (const auto it = m_cache.find(argument); it != m_cache.end()) {
            return it->second.value;
        }
        m_in_flight.insert(argument);
        lock.unlock();

        std::optional<R> result;
        try {
            result.emplace(m_function(argument));
        } catch (...) {
            finish(argument, nullptr);
            throw;
        }
        finish(argument, &*result);
        return std::move(*result);
    }

private:
    struct Hash {
        std::size_t operator()(const Arg& argument) const {
            return std::hash<Arg>{}(argument) + static_cast<std::size_t>(0x9e3779b9);
        }
    };

    struct Entry {
        Clock::time_point stored_at;
        R value;
    };

    // With the mutex held.
    void sweep() {
        if (!m_expiry) {
            return;
        }
        const auto now = m_now();
        for (auto it = m_cache.begin(); it != m_cache.end();) {
            if (now - it->second.stored_at > *m_expiry) {
                it = m_cache.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Clears the in-flight mark and wakes the waiters even when storing the result fails.
    void finish(const Arg& argument, const R* result) {
        struct WakeWaiters {
            std::condition_variable& done;
            ~WakeWaiters() { done.notify_all(); }
        } wake{m_done};
        std::lock_guard lock(m_mutex);
        m_in_flight.erase(argument);
        if (result != nullptr) {
            m_cache.erase(argument);
            m_cache.emplace(argument, Entry{m_now(), *result});
        }
    }

    std::function<R(Arg)> m_function;
    std::optional<std::chrono::milliseconds> m_expiry;
    std::function<Clock::time_point()> m_now;
    std::mutex m_mutex; // guards m_in_flight and m_cache
    std::condition_variable m_done;
    std::unordered_set<Arg, Hash> m_in_flight;
    std::unordered_map<Arg, Entry, Hash> m_cache;
};

} // namespace util
