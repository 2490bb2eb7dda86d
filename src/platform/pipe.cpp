#include "platform/pipe.h"

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::size_t chunk_capacity = 64 * 1024;

} // namespace

namespace detail {

struct PipeEvent {
    Pipe::Chunk chunk;
    bool end = false;
};

struct PipeState {
    std::mutex mutex;
    std::condition_variable inbox_emptied;
    // At most one chunk waits here (the reader waits until it is taken), plus possibly the end.
    std::deque<PipeEvent> inbox;
    Pipe::ReadabilityHandler handler;
    bool end_queued = false;
    bool end_delivered = false;
    bool stopping = false;

    int read_fd = -1;
    int write_fd = -1;
    int wake_fd = -1;

    // On the pipe's queue: hands what waits to the handler, one event at a time, while there is one.
    void drain() {
        for (;;) {
            PipeEvent event;
            Pipe::ReadabilityHandler current;
            {
                std::lock_guard lock(mutex);
                if (!handler || inbox.empty() || end_delivered) {
                    return;
                }
                event = std::move(inbox.front());
                inbox.pop_front();
                current = handler;
                if (event.end) {
                    end_delivered = true;
                    handler = nullptr;
                }
                inbox_emptied.notify_all();
            }
            current(event.chunk);
        }
    }

    void wake_reader() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_fd, &one, sizeof one);
    }
};

} // namespace detail

namespace {

void schedule_drain(const DispatchQueue& queue, const std::shared_ptr<detail::PipeState>& state) {
    queue.async([weak = std::weak_ptr<detail::PipeState>(state)] {
        if (auto locked = weak.lock()) {
            locked->drain();
        }
    });
}

void read_loop(const std::shared_ptr<detail::PipeState>& state, const DispatchQueue& queue) {
    std::vector<std::uint8_t> buffer(chunk_capacity);
    for (;;) {
        {
            std::unique_lock lock(state->mutex);
            state->inbox_emptied.wait(
                lock, [&] { return state->inbox.empty() || state->end_queued || state->stopping; });
            if (state->end_queued || state->stopping) {
                break;
            }
        }
        pollfd descriptors[2] = {{state->read_fd, POLLIN, 0}, {state->wake_fd, POLLIN, 0}};
        if (::poll(descriptors, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            descriptors[0].revents = POLLERR;
        }
        if ((descriptors[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto drained = ::read(state->wake_fd, &count, sizeof count);
            continue; // re-check the flags
        }
        if (descriptors[0].revents == 0) {
            continue;
        }
        ssize_t size = ::read(state->read_fd, buffer.data(), buffer.size());
        if (size < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        detail::PipeEvent event;
        if (size > 0) {
            event.chunk.assign(buffer.begin(), buffer.begin() + size);
        } else {
            event.end = true; // end of file, or an error that ends reading all the same
        }
        {
            std::lock_guard lock(state->mutex);
            if (state->end_queued || state->stopping) {
                break; // closed meanwhile: nothing may follow the end
            }
            state->end_queued = event.end;
            state->inbox.push_back(std::move(event));
        }
        schedule_drain(queue, state);
    }
    // Closed here, by the only thread that polls it, so that writers still holding the other end fail
    // instead of blocking once nobody reads.
    ::close(state->read_fd);
}

} // namespace

Pipe::Pipe() : m_state(std::make_shared<detail::PipeState>()) {}

std::shared_ptr<Pipe> Pipe::create() {
    std::shared_ptr<Pipe> pipe(new Pipe());
    int descriptors[2];
    if (::pipe2(descriptors, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "Cannot create a pipe");
    }
    pipe->m_state->read_fd = descriptors[0];
    pipe->m_state->write_fd = descriptors[1];
    pipe->m_state->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (pipe->m_state->wake_fd < 0) {
        const int error = errno;
        ::close(descriptors[0]);
        ::close(descriptors[1]);
        pipe->m_state->read_fd = pipe->m_state->write_fd = -1;
        throw std::system_error(error, std::generic_category(), "Cannot create a pipe");
    }
    // Should either start fail, the destructor closes the descriptors.
    pipe->m_queue = DispatchQueue::create("pipe-reader");
    pipe->m_reader = std::thread([state = pipe->m_state, queue = pipe->m_queue] { read_loop(state, queue); });
    return pipe;
}

Pipe::~Pipe() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        m_state->handler = nullptr;
        m_state->inbox_emptied.notify_all();
    }
    if (m_reader.joinable()) {
        m_state->wake_reader();
        m_reader.join();
    } else if (m_state->read_fd >= 0) {
        ::close(m_state->read_fd); // the reader, which closes it otherwise, never started
    }
    if (m_state->write_fd >= 0) {
        ::close(m_state->write_fd);
    }
    if (m_state->wake_fd >= 0) {
        ::close(m_state->wake_fd);
    }
    // m_queue goes last: the queue's last handle, so letting go of it waits for work already queued
    // (which finds no handler any more).
}

void Pipe::set_readability_handler(ReadabilityHandler handler) {
    bool waiting = false;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->end_delivered) {
            return;
        }
        m_state->handler = std::move(handler);
        waiting = m_state->handler && !m_state->inbox.empty();
    }
    if (waiting) {
        schedule_drain(m_queue, m_state);
    }
}

void Pipe::close() {
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->end_queued || m_state->stopping) {
            return;
        }
        m_state->end_queued = true;
        m_state->inbox.push_back(detail::PipeEvent{{}, true});
        m_state->inbox_emptied.notify_all();
    }
    m_state->wake_reader();
    schedule_drain(m_queue, m_state);
}

const DispatchQueue& Pipe::queue() const {
    return m_queue;
}

int Pipe::writing_descriptor() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->write_fd;
}

void Pipe::close_writing_end() {
    std::lock_guard lock(m_state->mutex);
    if (m_state->write_fd >= 0) {
        ::close(m_state->write_fd);
        m_state->write_fd = -1;
    }
}

} // namespace platform
