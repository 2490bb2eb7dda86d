#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "quorl/websocket/client.h"

// The content-proxy client: publishes bytes that only this program has under a public, signed URL.
// It keeps an authenticated websocket session with the content-proxy server; whenever somebody
// fetches a published URL, the server asks for the bytes over that session and the client streams
// them back in chunks.
namespace quorl {

struct ClientOptions : WebsocketOptions {
    // The shortest response caching the server must promise; also the window within which a second
    // request for the same content counts as too many.
    std::optional<std::chrono::seconds> min_cache_duration;
    // At most `first` requests for unpublished paths within `second`. Its default value (all bits
    // set, 0 ms) is refused: a limit must be chosen.
    std::optional<std::pair<std::uint64_t, std::chrono::milliseconds>> no_content_request_limit;
    // How long the client stays connected while idle.
    std::optional<std::chrono::milliseconds> disconnect_after_idle;
    // Idle whenever nothing is published.
    bool idle_without_content = false;
    // Reserved: any value is refused.
    std::optional<std::uint64_t> max_upload_speed;
};

// Registration data of one content.
struct ContentInfo {
    std::string path;                                // unique per client; the last part of the public URL
    std::optional<std::uint32_t> max_cache_duration; // seconds, passed to the server
    std::optional<std::string> filename;             // attachment name; not empty when present
};

// Content to publish. Read by one serve thread at a time.
class ContentSource {
public:
    virtual ~ContentSource() = default;
    // A stream positioned at the first byte.
    virtual std::istream& stream() = 0;
    virtual std::uint64_t size() = 0;
    // A media type such as "image/png"; parameters after ";" are allowed.
    virtual const std::string& content_type() = 0;
};

// Serves an in-memory copy of a byte buffer.
class BufferContentSource final : public ContentSource {
public:
    // A read-only get area over the bytes, without a copy.
    class MemoryStreamBuffer final : public std::streambuf {
    public:
        explicit MemoryStreamBuffer(const std::vector<char>& bytes);
    };

    class MemoryStream final : public std::istream {
    public:
        explicit MemoryStream(const std::vector<char>& bytes);

    private:
        MemoryStreamBuffer m_buffer;
    };

    BufferContentSource(std::vector<char> bytes, std::string content_type);

    // Every call starts reading from the first byte again.
    std::istream& stream() override;
    std::uint64_t size() override { return m_bytes.size(); }
    const std::string& content_type() override { return m_content_type; }

private:
    std::vector<char> m_bytes;
    std::unique_ptr<MemoryStream> m_stream;
    std::string m_content_type;
};

// Registered content. Callbacks run on the client's threads with its locks held: they must return
// quickly and must not call into the client.
class ContentHandle {
public:
    virtual ~ContentHandle() = default;
    virtual const std::string& url() const = 0;
    // Called each time a request for this content was completely served; replaces an earlier one.
    virtual void on_served(std::function<void()> callback) = 0;
    // Called once when the content is unregistered, explicitly or by a reset of the connection;
    // at once when that has already happened.
    virtual void on_unregistered(std::function<void()> callback) = 0;
};

class UnacceptableContentException : public std::runtime_error {
    using std::runtime_error::runtime_error;
};
class ClientNotStartedException : public std::runtime_error {
    using std::runtime_error::runtime_error;
};
class MalformedContentException : public std::runtime_error {
    using std::runtime_error::runtime_error;
};
class PathAlreadyRegisteredException : public std::runtime_error {
    using std::runtime_error::runtime_error;
};
class ClientNotConnectedException : public std::runtime_error {
    using std::runtime_error::runtime_error;
};
class TimeoutException : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Every operation may be called from any thread. The ready, disconnect and failed callbacks run on
// the client's threads with its locks held: they must only hand work on (to a thread pool, say).
class IClient {
public:
    using Callback = std::function<void()>;

    virtual ~IClient() = default;

    // Begins (or keeps) a session; returns at once.
    virtual void start() = 0;
    // Ends the session and forgets all registered content.
    virtual void stop() = 0;
    // Like stop(), but aborts the connection.
    virtual void terminate() = 0;
    virtual bool running() = 0;
    // An idle client disconnects once it has been idle for disconnect_after_idle.
    virtual void idle(bool state) = 0;
    virtual void idle() = 0;
    // Blocks until the session is ready (connected and greeted): false when it already was, true
    // when it became ready. Throws ClientNotStartedException, ClientNotConnectedException or
    // TimeoutException.
    virtual bool wait_until_ready(std::chrono::milliseconds timeout) = 0;
    virtual bool wait_until_ready() = 0;
    virtual void on_ready(Callback callback) = 0;
    virtual void on_disconnect(Callback callback) = 0;
    virtual void on_failed(Callback callback) = 0;
    // Publishes content under info.path, waiting at most `timeout` for a ready session.
    virtual std::shared_ptr<ContentHandle> register_content(std::shared_ptr<ContentSource> source,
                                                            const ContentInfo& info,
                                                            std::chrono::milliseconds timeout) = 0;
    virtual std::shared_ptr<ContentHandle> register_content(std::shared_ptr<ContentSource> source,
                                                            const ContentInfo& info) = 0;
    virtual void unregister_content(std::shared_ptr<ContentHandle> handle) = 0;
    virtual std::vector<std::shared_ptr<ContentHandle>> content() = 0;
    virtual bool is_registered(std::shared_ptr<ContentHandle> handle) = 0;
};

// The client that the program constructs. Construction validates the options (std::runtime_error)
// and starts the manager thread; the session begins with start(). Destroy it on a thread of the
// program's, never from one of its callbacks.
class Client final : public IClient {
public:
    Client(const std::string& address, ClientOptions options);
    Client(Client&& other) noexcept;
    ~Client() override;

    // Whether this object still holds its implementation (a moved-from client does not).
    bool valid() const noexcept { return m_impl != nullptr; }

    void start() override { m_impl->start(); }
    void stop() override { m_impl->stop(); }
    void terminate() override { m_impl->terminate(); }
    bool running() override { return m_impl->running(); }
    void idle(bool state) override { m_impl->idle(state); }
    void idle() override { m_impl->idle(); }
    bool wait_until_ready(std::chrono::milliseconds timeout) override {
        return m_impl->wait_until_ready(timeout);
    }
    bool wait_until_ready() override { return m_impl->wait_until_ready(); }
    void on_ready(Callback callback) override { m_impl->on_ready(std::move(callback)); }
    void on_disconnect(Callback callback) override { m_impl->on_disconnect(std::move(callback)); }
    void on_failed(Callback callback) override { m_impl->on_failed(std::move(callback)); }
    std::shared_ptr<ContentHandle> register_content(std::shared_ptr<ContentSource> source,
                                                    const ContentInfo& info,
                                                    std::chrono::milliseconds timeout) override {
        return m_impl->register_content(std::move(source), info, timeout);
    }
    std::shared_ptr<ContentHandle> register_content(std::shared_ptr<ContentSource> source,
                                                    const ContentInfo& info) override {
        return m_impl->register_content(std::move(source), info);
    }
    void unregister_content(std::shared_ptr<ContentHandle> handle) override {
        m_impl->unregister_content(std::move(handle));
    }
    std::vector<std::shared_ptr<ContentHandle>> content() override { return m_impl->content(); }
    bool is_registered(std::shared_ptr<ContentHandle> handle) override {
        return m_impl->is_registered(std::move(handle));
    }

private:
    std::unique_ptr<IClient> m_impl;
};

// Option checks of the client beyond the websocket's own; throws std::runtime_error.
void validate_client_options(const ClientOptions& options);

} // namespace quorl
