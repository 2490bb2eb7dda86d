#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace platform {

// A serial dispatch queue: work items run one at a time, in the order submitted, on the queue's own
// thread. A DispatchQueue is a shared handle; copies refer to the same queue.
//
// Lifetime: when the last handle goes, the work that is due by then (everything submitted with
// `async`, and `after` work whose time has come) still runs, delayed work that is not yet due is
// dropped, and the queue's thread ends. Dropping the last handle waits for that, so no work item runs
// after the owner has let go, unless the last handle is dropped on the queue's own thread (for instance
// by a work item that held it), in which case nothing waits. A work item that holds a handle keeps its
// queue alive until it has run.
//
// Work items must not throw: an exception that escapes one ends the process, as it would on the
// system's queues. `sync` is the exception: it hands the work's exception to its caller.
//
// The operations are defined here, on top of an abstract core, so that code loaded at run time can
// use a queue that the program created without linking the platform library.
class DispatchQueue {
public:
    using Work = std::function<void()>;

    class Core {
    public:
        virtual ~Core() = default;
        virtual void async(Work work) = 0;
        virtual void after(std::chrono::nanoseconds delay, Work work) = 0;
        virtual void sync(Work work) = 0;
        virtual bool is_current() const = 0;
        virtual const std::string& label() const = 0;
    };

    // A null handle: no queue. Every operation but the checks below throws std::logic_error.
    DispatchQueue() = default;

    // A new serial queue with its own thread. Throws std::system_error when no thread can be started.
    static DispatchQueue create(std::string label);

    // Runs `work` on the queue and returns at once. Any thread, including the queue's own.
    void async(Work work) const { core().async(std::move(work)); }

    // Runs `work` on the queue once `delay` has passed (measured on the steady clock); a delay of zero
    // or less is the same as `async`. Delays of a century or more never come due: that work is dropped.
    void after(std::chrono::nanoseconds delay, Work work) const { core().after(delay, std::move(work)); }

    // Runs `work` on the queue and waits for it to finish; rethrows what it throws. Called on the queue's
    // own thread it would wait for itself: it throws std::logic_error instead.
    void sync(Work work) const { core().sync(std::move(work)); }

    // Whether the calling thread is running a work item of this queue.
    bool is_current() const { return m_core != nullptr && m_core->is_current(); }

    const std::string& label() const { return core().label(); }

    explicit operator bool() const { return m_core != nullptr; }
    friend bool operator==(const DispatchQueue& a, const DispatchQueue& b) { return a.m_core == b.m_core; }

private:
    explicit DispatchQueue(std::shared_ptr<Core> core) : m_core(std::move(core)) {}

    Core& core() const {
        if (m_core == nullptr) {
            throw std::logic_error("The dispatch queue is null");
        }
        return *m_core;
    }

    std::shared_ptr<Core> m_core;
};

} // namespace platform
