#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace platform {

namespace detail {
struct OperationQueueState;
}

// Runs operations on threads of its own, at most `max_concurrent_operation_count` at a time, starting
// them in the order added. With a maximum of 1 it is a serial queue. Any thread.
//
// Operations already added run even when the queue object is destroyed first (its threads keep what
// they need); destruction does not wait for them. Operations must not throw.
class OperationQueue {
public:
    OperationQueue();
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    // At least 1; throws std::invalid_argument otherwise. The default is the number of processor cores.
    void set_max_concurrent_operation_count(int count);
    int max_concurrent_operation_count() const;

    // Throws std::system_error when a thread cannot be started.
    void add_operation(std::function<void()> operation);

    // Operations waiting or running.
    std::size_t operation_count() const;

    // Blocks until no operation waits or runs. Must not be called from one of the queue's operations.
    void wait_until_all_operations_are_finished() const;

private:
    std::shared_ptr<detail::OperationQueueState> m_state;
};

} // namespace platform
