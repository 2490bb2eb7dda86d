#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "quorl/client.h"
#include "quorl/messages.pb.h"

namespace quorl {

// Serves the requests for one registered content, one after another, on a thread of its own: a
// ContentHeader, then ContentChunks of the server's chunk size, or a CloseResponse when the
// request is given up on the way.
//
// Locks: the entry lock, then the state lock (held only briefly); no lock of the handler is held
// while a message is handed to the send function or while the completion runs. Nothing here waits
// for the transport thread, so the transport thread may queue and cancel requests at any time.
class RequestHandler {
public:
    struct Options {};
    using SendFunction = std::function<bool(const ClientMessage&)>;
    using Completion = std::function<void()>;

    RequestHandler(ContentInfo info, std::shared_ptr<ContentSource> source, const Hello& hello,
                   Options options, SendFunction send);
    // Stops the serve loop and joins it. The client joins it earlier (join()); this is the last line.
    ~RequestHandler();

    RequestHandler(const RequestHandler&) = delete;
    RequestHandler& operator=(const RequestHandler&) = delete;

    const ContentInfo& info() const noexcept { return m_info; }
    std::uint64_t content_size() const noexcept { return m_size; }
    const std::string& client_id() const noexcept { return m_hello.client_id(); }

    // Queues a request; dropped without an answer once the loop has ended.
    void serve_request(const Request& request, Completion completion);
    // Gives up a queued request (answered with a CloseResponse at once) or the active one (the
    // serve loop answers it after the chunk in flight). Unknown ids are ignored.
    void cancel_request(std::uint64_t request_id);
    // Throws std::runtime_error "serve thread has already been spawned" or "request handle is stopped".
    void spawn_serve_thread();
    // Gives up the active request and lets the serve loop end; returns at once.
    void request_exit();
    // Waits for the serve loop to end. Call it without holding any lock that the serve loop or the
    // transport thread takes, and never on the transport thread.
    void join();
    // request_exit() and join(); returns at once when the loop never ran or has ended. Throws
    // std::runtime_error "request handle is already destroyed" after destroy().
    void exit_gracefully();
    // Marks the handler stopped without waking or waiting.
    void destroy();

    bool exited() const;

private:
    void serve();
    // Hands one message over with the send lock held and the state lock released.
    bool send(const ClientMessage& message);

    const Hello m_hello;
    const ContentInfo m_info;
    const std::shared_ptr<ContentSource> m_source;
    const std::uint64_t m_size;
    const SendFunction m_send;

    mutable std::mutex m_entry_mutex;
    mutable std::mutex m_state_mutex; // guards everything below
    std::mutex m_send_mutex;
    std::condition_variable m_request_cv;
    std::condition_variable m_done_cv;
    std::deque<std::pair<Request, Completion>> m_queue;
    std::uint64_t m_current_request_id = 0;
    bool m_active = false;
    bool m_cancelled = false;
    bool m_spawned = false;
    bool m_stopped = false;
    bool m_exited = false;
    bool m_destroyed = false;
    std::thread m_thread;
    std::mutex m_join_mutex; // serialises joins of m_thread
};

} // namespace quorl
