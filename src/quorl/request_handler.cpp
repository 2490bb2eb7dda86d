/*
 * Runs a queue of requests for one content source on a dedicated serve thread, answering each with
 * a header, numbered chunks and, when given up, a CloseResponse. Other threads queue, cancel and
 * stop through the state mutex, taking the entry mutex first and releasing it once the state mutex
 * is held; the serve loop drops the state mutex around every send and every completion call.
 * Shutdown is request_exit, which flags the loop, then join; the Exit guard marks the handler
 * exited however serve returns.
 */
#include "quorl/request_handler.h"

#include <stdexcept>
#include <vector>

namespace quorl {

RequestHandler::RequestHandler(ContentInfo info, std::shared_ptr<ContentSource> source, const Hello& hello,
                               Options /*options*/, SendFunction send)
    : m_hello(hello),
      m_info(std::move(info)),
      m_source(std::move(source)),
      m_size(m_source->size()),
      m_send(std::move(send)) {}

// std::thread::join on its own thread throws, so a destructor running on the serve thread detaches
// instead.
RequestHandler::~RequestHandler() {
    request_exit();
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id()) {
            m_thread.detach();
        } else {
            m_thread.join();
        }
    }
}

void RequestHandler::serve_request(const Request& request, Completion completion) {
    std::lock_guard lock(m_state_mutex);
    if (m_exited) {
        return;
    }
    m_queue.emplace_back(request, std::move(completion));
    m_request_cv.notify_one();
}

// An active match only sets the flag and the serve loop sends the CloseResponse; a queued match is
// erased, its completion never called, and answered here after the state lock is released.
void RequestHandler::cancel_request(std::uint64_t request_id) {
    std::unique_lock entry(m_entry_mutex);
    std::unique_lock lock(m_state_mutex);
    entry.unlock();
    if (m_exited) {
        return;
    }
    if (m_active && m_current_request_id == request_id) {
        m_cancelled = true;
        return;
    }
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (it->first.id() == request_id) {
            m_queue.erase(it);
            lock.unlock();
            ClientMessage message;
            message.mutable_close_response()->set_request_id(request_id);
            send(message);
            return;
        }
    }
}

// The new thread's serve() blocks on the state mutex until this returns, so it never sees
// m_spawned unset.
void RequestHandler::spawn_serve_thread() {
    std::lock_guard lock(m_state_mutex);
    if (m_spawned) {
        throw std::runtime_error("serve thread has already been spawned");
    }
    if (m_stopped) {
        throw std::runtime_error("request handle is stopped");
    }
    m_thread = std::thread([this] { detail::run_logged("RequestHandler::serve", [this] { serve(); }); });
    m_spawned = true;
}

// Setting m_cancelled for an active request makes the loop send its CloseResponse before it acts
// on m_stopped.
void RequestHandler::request_exit() {
    std::unique_lock entry(m_entry_mutex);
    std::lock_guard lock(m_state_mutex);
    entry.unlock();
    if (m_active) {
        m_cancelled = true;
    }
    m_stopped = true;
    m_request_cv.notify_all();
}

// m_join_mutex keeps two callers from joining the same std::thread at once.
void RequestHandler::join() {
    std::lock_guard join_lock(m_join_mutex);
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void RequestHandler::exit_gracefully() {
    {
        std::unique_lock entry(m_entry_mutex);
        std::lock_guard lock(m_state_mutex);
        entry.unlock();
        if (m_exited || !m_spawned) {
            return;
        }
        if (m_destroyed) {
            throw std::runtime_error("request handle is already destroyed");
        }
    }
    request_exit();
    join();
}

void RequestHandler::destroy() {
    std::lock_guard lock(m_state_mutex);
    m_stopped = true;
    m_destroyed = true;
}

bool RequestHandler::exited() const {
    std::lock_guard lock(m_state_mutex);
    return m_exited;
}

bool RequestHandler::send(const ClientMessage& message) {
    std::lock_guard lock(m_send_mutex);
    return m_send(message);
}

void RequestHandler::serve() {
    const std::uint64_t chunk_size = m_hello.constraints().chunk_size();
    std::unique_lock lock(m_state_mutex);
    // Whatever ends the loop, waiters learn that it has ended.
    struct Exit {
        RequestHandler& handler;
        std::unique_lock<std::mutex>& lock;
        // Relocks when serve returned with the lock released, as after a failed chunk send.
        ~Exit() {
            if (!lock.owns_lock()) {
                lock.lock();
            }
            handler.m_active = false;
            handler.m_exited = true;
            handler.m_done_cv.notify_all();
        }
    } exit{*this, lock};

    std::vector<char> buffer;
    while (true) {
        if (m_cancelled && m_active) {
            ClientMessage message;
            message.mutable_close_response()->set_request_id(m_current_request_id);
            lock.unlock();
            const bool sent = send(message);
            lock.lock();
            if (!sent) {
                return;
            }
        }
        m_active = false;
        m_cancelled = false;
        while (m_queue.empty()) {
            if (m_stopped) {
                return;
            }
            m_request_cv.wait(lock);
        }
        if (m_stopped) {
            // Queued requests of a stopped handler are left to the connection's reset.
            return;
        }
        auto [request, completion] = std::move(m_queue.front());
        m_queue.pop_front();
        // The id and m_active are set before the lock is dropped for the header, so a cancel
        // arriving during that send is matched.
        m_current_request_id = request.id();
        m_active = true;

        ClientMessage header_message;
        auto* header = header_message.mutable_content_header();
        header->set_request_id(request.id());
        header->set_content_type(m_source->content_type());
        header->set_content_size(m_size);
        if (m_info.max_cache_duration.has_value()) {
            header->set_max_cache_duration(*m_info.max_cache_duration);
        }
        if (m_info.filename.has_value()) {
            header->set_filename(*m_info.filename);
        }
        lock.unlock();
        bool sent = send(header_message);
        lock.lock();
        if (!sent) {
            return;
        }
        // A cancel during the header send goes back to the loop top, which sends the
        // CloseResponse.
        if (m_cancelled) {
            continue;
        }
        if (m_stopped) {
            return;
        }

        // The stream is read here without the state lock: only this thread touches the source.
        lock.unlock();
        std::istream& stream = m_source->stream();
        buffer.resize(chunk_size);
        std::uint64_t sent_bytes = 0;
        std::uint64_t sequence = 0;
        bool cancelled = false;
        // Each read takes up to chunk_size bytes: with 10 bytes and a chunk size of 4 it sends
        // chunks 0, 1 and 2 of 4, 4 and 2 bytes, the short read ending the loop through eof. An
        // empty read, as at a chunk size of zero, ends it with no chunk.
        while (stream.good()) {
            stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const auto count = stream.gcount();
            if (count <= 0) {
                break;
            }
            ClientMessage chunk_message;
            auto* chunk = chunk_message.mutable_content_chunk();
            chunk->set_request_id(request.id());
            chunk->set_sequence(sequence);
            chunk->set_data(buffer.data(), static_cast<std::size_t>(count));
            if (!send(chunk_message)) {
                return;
            }
            sent_bytes += static_cast<std::uint64_t>(count);
            // The flags are read only after each chunk, so a cancel or stop takes effect after at
            // most one more chunk.
            lock.lock();
            cancelled = m_cancelled;
            const bool stopped = m_stopped;
            lock.unlock();
            if (cancelled) {
                break;
            }
            if (stopped) {
                return;
            }
            ++sequence;
        }
        // The completion runs without the state lock and is skipped for a cancelled request.
        if (!cancelled && completion) {
            completion();
        }
        lock.lock();
        // For 10 bytes, a cancel that arrived after the last chunk meets sent_bytes 10 here and is
        // cleared, so the loop top sends no CloseResponse.
        if (sent_bytes == m_size) {
            // Everything went out before the cancel came: there is nothing left to close.
            m_cancelled = false;
        }
    }
}

} // namespace quorl
