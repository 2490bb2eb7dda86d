#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "media/media.h"
#include "media/media_source.h"
#include "pipeline/media_origin.h"

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace definitions::origins {

namespace detail {
class GameEventServer;
}

struct TidalSteelseriesTimings {
    // Between two checks of the discovery file while listening.
    std::chrono::milliseconds control_interval = std::chrono::seconds(5);
    // How long the control thread waits for the server to listen.
    std::chrono::milliseconds listen_timeout = std::chrono::seconds(5);
    // How long stopping waits for the loops before it joins them.
    std::chrono::milliseconds stop_timeout = std::chrono::seconds(5);
};

// Receives game events on a small HTTP server on 127.0.0.1, whose address it publishes in the game
// engine's discovery file (coreProps.json) so that programs post their events here. It reads nothing of
// the events and reports no media. The application does not create it.
//
// The server answers only POST "/game_event", only to requests addressed to its own address and port
// (Host "127.0.0.1:<port>", which keeps web pages from reaching it through a rebound name), and refuses
// bodies above `max_body_size`.
class TidalSteelseriesMediaOrigin : public pipeline::PipelineMediaOrigin {
public:
    static constexpr const char* default_core_props_path =
        "/Library/Application Support/SteelSeries Engine 3/coreProps.json";
    static constexpr std::size_t max_body_size = 64 * 1024;

    explicit TidalSteelseriesMediaOrigin(std::filesystem::path core_props_path,
                                         TidalSteelseriesTimings timings = {});
    ~TidalSteelseriesMediaOrigin() override;

    TidalSteelseriesMediaOrigin(const TidalSteelseriesMediaOrigin&) = delete;
    TidalSteelseriesMediaOrigin& operator=(const TidalSteelseriesMediaOrigin&) = delete;

    void on_media(MediaCallback callback) override;
    void on_source(SourceCallback callback) override;
    void active(bool active) override;
    void destroy() override;
    void join() override;

    // The origin's own switch; it turns itself off when the loops ended by themselves.
    void state(bool enabled);
    bool state();

    // Rewrites the discovery file with our address. Throws std::runtime_error when it cannot be written.
    void write_port_to_core_props(std::int32_t port) const;
    // The port in the discovery file's address. Throws std::runtime_error when the file is missing, is not
    // JSON, has no address text or no number after the address's colon.
    std::int32_t read_port_from_core_props() const;
    // The file exists and its owner may write it; it is never created.
    bool is_available() const;

protected:
    // Binds the server to a free port of 127.0.0.1; the port, or -1 when binding failed.
    virtual int bind_server(httplib::Server& server);

private:
    void internal_update();
    void internal_reset_check();
    void start_loops();
    void stop_loops();
    void join_threads();
    void control_loop(int port);
    void listen_loop(const std::shared_ptr<detail::GameEventServer>& server, int port);
    // The events are not read: nothing of them becomes media, and the answer is the server's default.
    static void handle_event(const httplib::Request& request, httplib::Response& response);

    const std::filesystem::path m_core_props_path;
    const TidalSteelseriesTimings m_timings;

    // Lock order: the origin lock, then the loop lock; the loop threads take only the loop lock.
    std::mutex m_mutex;
    MediaCallback m_media_callback;
    SourceCallback m_source_callback;
    bool m_active = false;
    bool m_enabled = false;
    bool m_destroyed = false;
    bool m_applied = false;

    std::mutex m_loop_mutex;
    std::condition_variable m_loop_signal;
    std::shared_ptr<detail::GameEventServer> m_server;
    bool m_running = false;
    bool m_listening = false;
    bool m_stop = false;
    // The server was shut down for this run: a listen thread that has not begun serving must not begin.
    bool m_shut_down = false;
    std::thread m_listen_thread;
    std::thread m_control_thread;
};

} // namespace definitions::origins
