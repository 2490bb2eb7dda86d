/*
 * Implements the serial queue behind DispatchQueue::create, with one worker thread per queue. The
 * handle (SerialQueue) and its thread share a QueueState through a shared pointer, so the state
 * outlives whichever of them lets go last. Submissions go into the ready list or the
 * deadline-ordered delayed map under the state's mutex, then notify the worker. The worker moves
 * due delayed work into the ready list and runs ready items one at a time without the lock. Once
 * released, it finishes what is ready, drops the delayed work and ends.
 */
#include "platform/dispatch_queue.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include "platform/detail/deadline.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
using Work = DispatchQueue::Work;

struct QueueState {
    explicit QueueState(std::string queue_label) : label(std::move(queue_label)) {}

    const std::string label;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Work> ready;
    // Equal deadlines keep their submission order.
    std::multimap<Clock::time_point, Work> delayed;
    bool released = false;
};

// The queue whose work item the current thread runs.
thread_local const QueueState* current_state = nullptr;

void move_due_work(QueueState& state, Clock::time_point now) {
    // Due entries leave the map earliest first and join the back of the ready list, so they run
    // after anything already waiting there.
    while (!state.delayed.empty() && state.delayed.begin()->first <= now) {
        auto node = state.delayed.extract(state.delayed.begin());
        state.ready.push_back(std::move(node.mapped()));
    }
}

void run_worker(const std::shared_ptr<QueueState>& state) {
    current_state = state.get();
    std::unique_lock lock(state->mutex);
    for (;;) {
        move_due_work(*state, Clock::now());
        if (!state->ready.empty()) {
            Work work = std::move(state->ready.front());
            state->ready.pop_front();
            lock.unlock();
            work();
            // Destroyed without the lock: what the work item holds may include the queue's last handle.
            work = nullptr;
            lock.lock();
            continue;
        }
        // Checked only once the ready list is empty, so work that is due at release still runs.
        if (state->released) {
            break;
        }
        if (state->delayed.empty()) {
            // Either wait may wake early or spuriously; the loop rechecks everything, and
            // wait_until wakes at the earliest deadline.
            state->wake.wait(lock);
        } else {
            state->wake.wait_until(lock, state->delayed.begin()->first);
        }
    }
    // The undue delayed work is destroyed only after the lock is released, for the same reason as
    // the finished work item above.
    auto dropped = std::move(state->delayed);
    state->delayed.clear();
    lock.unlock();
    dropped.clear();
}

class SerialQueue final : public DispatchQueue::Core {
public:
    // m_state is declared before m_thread, so it is built first and the worker's lambda copies a
    // live pointer.
    explicit SerialQueue(std::string label)
        : m_state(std::make_shared<QueueState>(std::move(label))),
          m_thread([state = m_state] { run_worker(state); }) {}

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    ~SerialQueue() override {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->released = true;
        }
        m_state->wake.notify_all();
        // Released from one of its own work items: a thread cannot join itself, so it is detached
        // and keeps the state alive through its own copy.
        if (m_thread.get_id() == std::this_thread::get_id()) {
            m_thread.detach();
        } else {
            m_thread.join();
        }
    }

    void async(Work work) override {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->ready.push_back(std::move(work));
        }
        m_state->wake.notify_one();
    }

    void after(std::chrono::nanoseconds delay, Work work) override {
        if (delay <= std::chrono::nanoseconds::zero()) {
            async(std::move(work)); // due now: in line with work submitted the ordinary way
            return;
        }
        const auto deadline = detail::deadline_after(Clock::now(), delay);
        if (!deadline) {
            return; // would never come due: dropped now rather than at release
        }
        {
            std::lock_guard lock(m_state->mutex);
            m_state->delayed.emplace(*deadline, std::move(work));
        }
        m_state->wake.notify_one();
    }

    void sync(Work work) override {
        if (is_current()) {
            throw std::logic_error("sync on the current dispatch queue would wait for itself");
        }
        // The work item uses these locals by reference; they stay valid because this call does not
        // return before done is set.
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::exception_ptr failure;
        async([&] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            // Notified under the lock: the waiter owns `finished` and may return as soon as it sees `done`.
            std::lock_guard lock(mutex);
            done = true;
            finished.notify_one();
        });
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return done; });
        if (failure) {
            std::rethrow_exception(failure);
        }
    }

    bool is_current() const override { return current_state == m_state.get(); }

    const std::string& label() const override { return m_state->label; }

private:
    std::shared_ptr<QueueState> m_state;
    std::thread m_thread;
};

} // namespace

DispatchQueue DispatchQueue::create(std::string label) {
    return DispatchQueue(std::make_shared<SerialQueue>(std::move(label)));
}

} // namespace platform
