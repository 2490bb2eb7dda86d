#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

// Paces a stream of values. While at most `tick_limit` ticks fall within `time_frame`, each value is
// handed to the callback at once; a tick beyond that blocks delivery until the oldest counted tick
// leaves the frame, and everything ticked meanwhile is delivered as one batch, in tick order. An
// optional hard limit caps the deliveries themselves (at most `count` per its own time frame).
// Time is measured on the steady clock, so changing the wall clock neither stalls nor hurries it.
//
// The callback runs on the limiter's own thread, one batch at a time, never under the lock (so it
// may tick); it must catch its own failures, since an escaping exception ends the process.
// `tick` and `clear` may be called from any thread. Values still pending at destruction are dropped.
template <typename T, typename Duration = std::chrono::milliseconds>
class TickFrequencyLimiter {
public:
    using Clock = std::chrono::steady_clock;
    using Callback = std::function<void(const std::vector<T>&)>;
    using HardLimit = std::pair<std::uint64_t, Duration>;

    TickFrequencyLimiter(Callback callback, std::uint64_t tick_limit, Duration time_frame,
                         std::optional<HardLimit> hard_limit = std::nullopt)
        : m_callback(std::move(callback)),
          m_time_frame(time_frame),
          m_tick_limit(tick_limit),
          m_hard_limit(std::move(hard_limit)) {
        if (m_hard_limit) {
            if (m_hard_limit->first < 2) {
                throw std::runtime_error("the tick hard limit must be >= 2");
            }
            if (m_hard_limit->second <= Duration::zero()) {
                throw std::runtime_error("the hard limit time frame must be > 0");
            }
        }
        m_controller = std::thread(&TickFrequencyLimiter::controller, this);
    }

    ~TickFrequencyLimiter() {
        {
            std::lock_guard lock(m_mutex);
            if (m_stop) {
                return;
            }
            m_stop = true;
        }
        m_tick_signal.notify_all();
        m_block_signal.notify_all();
        m_controller.join();
    }

    TickFrequencyLimiter(const TickFrequencyLimiter&) = delete;
    TickFrequencyLimiter& operator=(const TickFrequencyLimiter&) = delete;

    // Queues a copy of the value. Returns true when delivery is blocked after this tick, that is
    // when the value will not be delivered at once.
    bool tick(const T& value) {
        bool blocked = false;
        {
            std::lock_guard lock(m_mutex);
            const auto now = Clock::now();
            prune(m_tick_times, now, m_time_frame);
            const auto count = static_cast<std::uint64_t>(m_tick_times.size());
            if (!m_blocked_until) {
                if (count == 0 && m_tick_limit == 0) {
                    m_blocked_until = now + to_clock(m_time_frame);
                } else if (count + 1 > m_tick_limit) {
                    m_blocked_until = m_tick_times.back() + to_clock(m_time_frame);
                }
            }
            m_pending.push_back(value);
            m_tick_times.push_front(now);
            blocked = m_blocked_until.has_value();
        }
        m_tick_signal.notify_one();
        return blocked;
    }

    // Drops the pending values; their ticks no longer count against the soft limit. A block in
    // force stays in force.
    void clear() {
        {
            std::lock_guard lock(m_mutex);
            for (std::size_t i = 0; i < m_pending.size() && !m_tick_times.empty(); ++i) {
                m_tick_times.pop_front();
            }
            m_pending.clear();
        }
        m_block_signal.notify_all();
    }

private:
    using TimePoint = Clock::time_point;

    static Clock::duration to_clock(Duration duration) {
        return std::chrono::duration_cast<Clock::duration>(duration);
    }

    // Forgets the times that have left the window ending now; a time exactly at its start stays.
    static void prune(std::deque<TimePoint>& times, TimePoint now, Duration window) {
        while (!times.empty() && times.back() < now - to_clock(window)) {
            times.pop_back();
        }
    }

    void controller() {
        std::unique_lock lock(m_mutex);
        while (true) {
            m_tick_signal.wait(lock, [this] { return !m_pending.empty() || m_stop; });
            while (m_blocked_until && !m_stop) {
                const TimePoint until = *m_blocked_until;
                if (Clock::now() >= until) {
                    break;
                }
                m_block_signal.wait_until(lock, until);
            }
            if (m_stop) {
                return;
            }
            if (m_pending.empty()) {
                continue;
            }
            std::vector<T> batch;
            batch.swap(m_pending);
            block_after_delivery(Clock::now());
            lock.unlock();
            m_callback(batch);
            batch.clear();
            lock.lock();
        }
    }

    // With the mutex held. Without a hard limit a delivery always ends a block.
    void block_after_delivery(TimePoint now) {
        if (m_hard_limit) {
            m_delivery_times.push_front(now);
            prune(m_delivery_times, now, m_hard_limit->second);
            if (m_delivery_times.size() >= m_hard_limit->first) {
                m_blocked_until = m_delivery_times.back() + to_clock(m_hard_limit->second);
                return;
            }
        }
        m_blocked_until.reset();
    }

    Callback m_callback;
    Duration m_time_frame;
    std::uint64_t m_tick_limit;
    std::optional<HardLimit> m_hard_limit;

    std::mutex m_mutex; // guards every member below
    std::condition_variable m_tick_signal;
    std::condition_variable m_block_signal;
    bool m_stop = false;
    std::vector<T> m_pending;
    std::deque<TimePoint> m_tick_times;     // newest at the front
    std::deque<TimePoint> m_delivery_times; // newest at the front; only with a hard limit
    std::optional<TimePoint> m_blocked_until;
    std::thread m_controller;
};
