#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/dispatch_queue.h"

namespace platform {

namespace detail {
struct PipeState;
}

// A one-way pipe whose writing end is given to a child process (see Task) and whose reading end this
// process reads. Data is handed, in chunks as it arrives, to a readability handler that runs on the
// pipe's own serial dispatch queue, one chunk (of at most 64 KiB) at a time and in order. At most one
// further chunk is read while the handler works, so a slow handler holds the writer back rather than
// filling memory.
//
// The end of the data is handed over once, as an empty chunk, after which the handler is not called
// again. It comes when every writer has closed its end, or when `close` is called (which a reader that
// must not wait for ever uses when a grandchild keeps the writing end open).
class Pipe {
public:
    using Chunk = std::vector<std::uint8_t>;
    using ReadabilityHandler = std::function<void(const Chunk& chunk)>;

    // Throws std::system_error when the system cannot make a pipe or start its reader.
    static std::shared_ptr<Pipe> create();

    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    // Sets or (with an empty function) removes the handler; one may be set before or after the writing
    // end is handed out. Without a handler, what arrives waits: one chunk in memory, the rest in the
    // pipe, holding the writer back. Any thread, including the handler's.
    void set_readability_handler(ReadabilityHandler handler);

    // Stops reading: the handler receives the end (unless it has already), and nothing after it. Any
    // thread; does not wait for the handler.
    void close();

    // The queue the handler runs on.
    const DispatchQueue& queue() const;

    // For Task: the writing end's descriptor, and closing this process's copy of it once a child holds
    // it (after which the end comes when the child and its children close theirs).
    int writing_descriptor() const;
    void close_writing_end();

private:
    Pipe();

    std::shared_ptr<detail::PipeState> m_state;
    DispatchQueue m_queue;
    std::thread m_reader;
};

} // namespace platform
