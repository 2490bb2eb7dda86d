#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "quorl/client.h"
#include "quorl/messages.pb.h"
#include "quorl/request_handler.h"

namespace quorl {

// The handle of content registered with a ClientImpl.
class InternalContentHandle final : public ContentHandle {
public:
    InternalContentHandle(std::string url, std::shared_ptr<RequestHandler> handler);

    const std::string& url() const override { return m_url; }
    void on_served(std::function<void()> callback) override;
    void on_unregistered(std::function<void()> callback) override;

    const std::string& path() const { return m_handler->info().path; }
    const std::shared_ptr<RequestHandler>& handler() const { return m_handler; }

    // Under the client's main lock: the request limit of this content.
    std::chrono::steady_clock::time_point last_request_time;
    bool requested = false;

private:
    friend class ClientImpl;

    const std::string m_url;
    const std::shared_ptr<RequestHandler> m_handler;
    std::mutex m_mutex; // guards the callbacks and m_registered
    std::function<void()> m_served_callback;
    std::function<void()> m_unregistered_callback;
    bool m_registered = true;
};

// The protocol session behind Client: the connection flags, the greeting, the manager thread that
// carries out restarts, failures and idle disconnects, the registry of published content and the
// table of requests being served.
//
// Threads: the websocket's transport thread (every server message), the manager thread, one serve
// thread per registered content, and the callers' threads.
// Lock order: m_mutex (main), then m_request_mutex, then a handle's lock, then m_send_mutex, then
// m_manager_mutex (a leaf). No thread waits for the transport thread or for a serve thread while
// holding any of them: sends are queued, and stopped serve threads are joined by the manager thread
// (or the destructor) with no lock held.
class ClientImpl final : public IClient {
public:
    // Chunk sizes the client accepts from a greeting: the server does not choose allocation sizes.
    static constexpr std::uint64_t max_chunk_size = 1024 * 1024;

    ClientImpl(const std::string& address, ClientOptions options);
    ~ClientImpl() override;

    void start() override;
    void stop() override;
    void terminate() override;
    bool running() override;
    void idle(bool state) override;
    void idle() override { idle(true); }
    bool wait_until_ready(std::chrono::milliseconds timeout) override;
    bool wait_until_ready() override;
    void on_ready(Callback callback) override;
    void on_disconnect(Callback callback) override;
    void on_failed(Callback callback) override;
    std::shared_ptr<ContentHandle> register_content(std::shared_ptr<ContentSource> source,
                                                    const ContentInfo& info,
                                                    std::chrono::milliseconds timeout) override;
    std::shared_ptr<ContentHandle> register_content(std::shared_ptr<ContentSource> source,
                                                    const ContentInfo& info) override;
    void unregister_content(std::shared_ptr<ContentHandle> handle) override;
    std::vector<std::shared_ptr<ContentHandle>> content() override;
    bool is_registered(std::shared_ptr<ContentHandle> handle) override;

    // Serialises a message and queues it on the connection; false (and a restart) when that fails.
    bool send(const ClientMessage& message);

private:
    enum class Action { None = 0, Restart = 1, Fail = 2 };
    struct RequestEntry {
        std::shared_ptr<InternalContentHandle> handle;
        bool half_completed = false;
    };
    using Lock = std::unique_lock<std::mutex>;

    // Transport thread.
    void on_websocket_open();
    void on_websocket_close();
    void on_websocket_message(const std::string& bytes);
    void handle_message(const ServerMessage& message);
    void on_hello(const Hello& hello);
    void on_request(const Request& request);
    void on_success(const Success& success);
    void complete_half(std::uint64_t request_id, const char* unknown);
    void on_request_closed(const RequestClosed& closed);
    void on_close(const Close& close);
    bool check_request_limit(InternalContentHandle* handle);
    // Serve threads and the transport thread.
    void response_sent(std::uint64_t request_id);

    // Any thread; only the manager mutex.
    void restart();
    void fail();
    void request_idle(bool state);

    void manager_loop();
    void idle_disconnect();
    void perform(Action action);

    // Expect the main lock held.
    bool ready() const;
    bool wait_until_ready(Lock& lock, std::chrono::milliseconds timeout);
    void internal_stop(Lock& lock, bool terminate);
    void reset_connection_state();
    void retire(const std::shared_ptr<InternalContentHandle>& handle);
    void check_content_constraints(ContentSource& source, const ContentInfo& info) const;
    std::string make_url(const std::string& path) const;
    LogField session_field() const;
    void join_retired();

    const ClientOptions m_options;

    std::mutex m_mutex; // main lock: everything down to m_websocket unless said otherwise
    std::condition_variable m_connection_cv;
    Callback m_ready_callback;
    Callback m_disconnect_callback;
    Callback m_failed_callback;
    bool m_started = false;
    bool m_connected = false;
    bool m_starting = false;
    bool m_initial_attempt = false;
    bool m_report_stopped = false;
    // Messages count only between an open and the next stop, restart or close: what arrives after
    // that belongs to a connection that is gone.
    bool m_session_live = false;
    std::optional<Hello> m_hello;
    std::unordered_map<std::string, std::shared_ptr<InternalContentHandle>> m_registry;
    std::deque<std::chrono::steady_clock::time_point> m_request_timestamps;

    std::mutex m_request_mutex; // guards m_requests
    std::unordered_map<std::uint64_t, RequestEntry> m_requests;

    std::mutex m_send_mutex;

    std::mutex m_manager_mutex; // leaf: guards everything down to m_retired
    std::condition_variable m_manager_cv;
    Action m_pending_action = Action::None;
    bool m_idle_requested = false;
    bool m_idle_changed = false;
    bool m_shutdown = false;
    std::vector<std::shared_ptr<RequestHandler>> m_retired; // stopped, not yet joined

    std::unique_ptr<websocket::IClient> m_websocket;
    std::thread m_manager;
};

} // namespace quorl
