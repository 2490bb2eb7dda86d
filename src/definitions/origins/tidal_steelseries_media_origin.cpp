/*
 * Runs a loopback HTTP server for game events and keeps the discovery file pointing at it. The
 * pipeline's calls and state() update m_active and m_enabled under m_mutex. internal_update
 * compares the wish with m_applied and starts or stops two threads. The listen thread serves
 * requests. The control thread first waits for the server to listen, then checks the file every
 * control_interval, rewriting the port whenever it differs, and on the way out shuts the server
 * down and clears m_running. Loop state lives under m_loop_mutex and is signalled through
 * m_loop_signal; the lock order is origin, then loop.
 */
#include "definitions/origins/tidal_steelseries_media_origin.h"

#include <fstream>
#include <stdexcept>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include "util/logging.h"

namespace definitions::origins {

namespace detail {

// The library leaves a bound socket open until serving has begun and ended; this server can be shut down
// at any moment, and a serving call that begins afterwards returns at once.
class GameEventServer final : public httplib::Server {
public:
    // Closing here as well means a server that was bound but never served still releases its
    // socket.
    ~GameEventServer() override { shut_down(); }

    // Any thread, any number of times.
    void shut_down() {
        // Swapping in INVALID_SOCKET lets only one caller close the socket; later or concurrent
        // calls find nothing left to close.
        const auto socket = svr_sock_.exchange(INVALID_SOCKET);
        if (socket != INVALID_SOCKET) {
            ::shutdown(socket, SHUT_RDWR);
            ::close(socket);
        }
    }
};

} // namespace detail

namespace {

// The bind address and the expected Host header are built from this one text, so the two always
// agree.
constexpr const char* loopback_address = "127.0.0.1";

} // namespace

TidalSteelseriesMediaOrigin::TidalSteelseriesMediaOrigin(std::filesystem::path core_props_path,
                                                         TidalSteelseriesTimings timings)
    : m_core_props_path(std::move(core_props_path)),
      m_timings(timings) {}

// Holding the origin lock keeps a start or stop from running meanwhile. m_stop is raised only for
// running loops. Joining then waits for the control loop to shut the server down, which also ends
// the listen thread.
TidalSteelseriesMediaOrigin::~TidalSteelseriesMediaOrigin() {
    std::lock_guard lock(m_mutex);
    {
        std::lock_guard loop_lock(m_loop_mutex);
        m_enabled = false;
        m_destroyed = true;
        if (m_running) {
            m_stop = true;
            m_loop_signal.notify_all();
        }
    }
    join_threads();
}

void TidalSteelseriesMediaOrigin::on_media(MediaCallback callback) {
    std::lock_guard lock(m_mutex);
    m_media_callback = std::move(callback);
    internal_update();
}

void TidalSteelseriesMediaOrigin::on_source(SourceCallback callback) {
    std::lock_guard lock(m_mutex);
    m_source_callback = std::move(callback);
    internal_update();
}

void TidalSteelseriesMediaOrigin::active(bool active) {
    std::lock_guard lock(m_mutex);
    // Repeating the current value does nothing, and after destruction nothing can start the loops
    // again.
    if (m_destroyed || active == m_active) {
        return;
    }
    m_active = active;
    internal_update();
    // After an activation whose start failed, m_running is still false, so the switch is turned
    // off here.
    internal_reset_check();
}

void TidalSteelseriesMediaOrigin::state(bool enabled) {
    std::lock_guard lock(m_mutex);
    if (m_destroyed) {
        return;
    }
    // Checking first turns m_enabled off when the loops have ended by themselves. For example, if
    // the loops stopped because the file became unwritable, m_enabled is still true; the check
    // sets it to false, so state(true) differs and starts them again instead of being ignored.
    internal_reset_check();
    if (enabled != m_enabled) {
        m_enabled = enabled;
        internal_update();
    }
}

bool TidalSteelseriesMediaOrigin::state() {
    std::lock_guard lock(m_mutex);
    // Reports false as soon as the loops have ended while the origin was active and switched on.
    internal_reset_check();
    return m_enabled;
}

void TidalSteelseriesMediaOrigin::destroy() {
    std::lock_guard lock(m_mutex);
    std::lock_guard loop_lock(m_loop_mutex);
    m_enabled = false;
    m_destroyed = true;
    // m_stop is raised only for a running control loop, which clears it again as it exits.
    if (m_running) {
        m_stop = true;
        m_loop_signal.notify_all();
    }
}

void TidalSteelseriesMediaOrigin::join() {
    // The origin lock keeps a start or stop from joining the same threads meanwhile; the loop threads
    // never take it.
    std::lock_guard lock(m_mutex);
    {
        std::unique_lock loop_lock(m_loop_mutex);
        // There is no timeout, so this relies on a stop having been requested, as destroy() does.
        // It returns once the control loop has cleared m_running.
        m_loop_signal.wait(loop_lock, [&] { return !m_running; });
    }
    join_threads();
}

void TidalSteelseriesMediaOrigin::write_port_to_core_props(std::int32_t port) const {
    std::ofstream file(m_core_props_path, std::ios::out | std::ios::trunc);
    if (!file) {
        throw std::runtime_error("Cannot open coreProps.json for writing");
    }
    file << nlohmann::json{{"address", std::string(loopback_address) + ":" + std::to_string(port)}}.dump()
         << '\n';
    // Flushing here makes a failed write show up in the stream state before the check below,
    // instead of being lost when the stream closes.
    file.flush();
    if (!file) {
        throw std::runtime_error("Cannot write coreProps.json");
    }
}

std::int32_t TidalSteelseriesMediaOrigin::read_port_from_core_props() const {
    std::ifstream file(m_core_props_path);
    if (!file) {
        throw std::runtime_error("Cannot open coreProps.json");
    }
    // With exceptions switched off, invalid input yields a discarded value rather than a throw.
    const auto document = nlohmann::json::parse(file, nullptr, false);
    if (document.is_discarded()) {
        throw std::runtime_error("coreProps.json is not valid JSON");
    }
    if (!document.is_object()) {
        throw std::runtime_error("coreProps.json has no address");
    }
    const auto address = document.find("address");
    if (address == document.end() || !address->is_string()) {
        throw std::runtime_error("coreProps.json has no address");
    }
    const auto& text = address->get_ref<const std::string&>();
    const auto colon = text.find(':');
    const auto number = colon == std::string::npos ? text : text.substr(colon + 1);
    try {
        return std::stoi(number);
    } catch (const std::exception&) {
        throw std::runtime_error("coreProps.json has no port in its address");
    }
}

bool TidalSteelseriesMediaOrigin::is_available() const {
    std::error_code error;
    const auto status = std::filesystem::status(m_core_props_path, error);
    if (error || !std::filesystem::exists(status)) {
        return false;
    }
    // Only the owner's write bit of the file is looked at.
    return (status.permissions() & std::filesystem::perms::owner_write) != std::filesystem::perms::none;
}

int TidalSteelseriesMediaOrigin::bind_server(httplib::Server& server) {
    // The library returns the bound port, or -1 when binding fails.
    return server.bind_to_any_port(loopback_address);
}

void TidalSteelseriesMediaOrigin::internal_update() {
    if (m_active) {
        // m_applied holds what was last put into effect while active, so repeated calls with an
        // unchanged switch do nothing.
        if (m_enabled == m_applied) {
            return;
        }
        m_applied = m_enabled;
        if (m_enabled) {
            if (is_available()) {
                start_loops();
            } else {
                logging::error() << "TidalSteelSeries: Cannot listen: Cannot write to coreProps.json";
            }
            // A start that failed leaves the origin off, so that switching it on again tries again.
            internal_reset_check();
        } else {
            stop_loops();
        }
    } else if (m_applied) {
        m_applied = false;
        stop_loops();
    }
}

void TidalSteelseriesMediaOrigin::internal_reset_check() {
    std::lock_guard loop_lock(m_loop_mutex);
    // Inactive, or switched off, leaves the flags alone; only active, enabled and not running
    // means the loops ended on their own.
    if (m_active && m_enabled && !m_running) {
        m_enabled = false;
        m_applied = false;
    }
}

void TidalSteelseriesMediaOrigin::start_loops() {
    // Threads from an earlier run that ended by itself are still joinable. Assigning new threads
    // to them would call std::terminate, so they are joined first.
    join_threads();

    auto server = std::make_shared<detail::GameEventServer>();
    const int port = bind_server(*server);
    if (port < 0) {
        logging::error() << "TidalSteelSeries: Failed to bind a port on " << loopback_address;
        return;
    }
    const std::string own_host = std::string(loopback_address) + ":" + std::to_string(port);
    server->set_payload_max_length(max_body_size);
    server->set_keep_alive_timeout(1);
    server->set_read_timeout(std::chrono::seconds(2));
    // A request whose Host header is not exactly own_host gets 403 and a closed connection before
    // any route runs. A matching request goes on to the routes.
    server->set_pre_routing_handler([own_host](const httplib::Request& request, httplib::Response& response) {
        if (request.get_header_value("Host") == own_host) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        response.status = 403;
        response.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    });
    // This is the only route, so any other path gets the library's not-found answer.
    server->Post("/game_event", &TidalSteelseriesMediaOrigin::handle_event);

    // Published only once the socket listens, and never for a port that was not bound.
    try {
        write_port_to_core_props(port);
    } catch (const std::exception& e) {
        logging::error() << "TidalSteelSeries: Failed to write port to coreProps.json: " << e.what();
        return;
    }

    // The control thread takes this same lock first, so it cannot run until all the flags below
    // are set and start_loops has returned.
    std::lock_guard loop_lock(m_loop_mutex);
    m_server = server;
    m_running = true;
    // These flags are reset because the previous run's control loop may have left them set.
    m_listening = false;
    m_stop = false;
    m_shut_down = false;
    try {
        m_control_thread = std::thread([this, port] { control_loop(port); });
    } catch (const std::exception& e) {
        logging::error() << "TidalSteelSeries: Cannot start the control thread: " << e.what();
        m_server.reset();
        // With no control thread, nothing would shut the server down. Dropping it here lets the
        // local shared_ptr close the socket in the destructor. Clearing m_running lets
        // internal_reset_check turn the origin off.
        m_running = false;
        return;
    }
    try {
        m_listen_thread = std::thread([this, server, port] { listen_loop(server, port); });
    } catch (const std::exception& e) {
        logging::error() << "TidalSteelSeries: Cannot start the listen thread: " << e.what();
        // The control thread is already running. With m_stop raised, it skips its checks and goes
        // straight to shutting the server down and clearing m_running.
        m_stop = true;
        m_loop_signal.notify_all();
    }
}

void TidalSteelseriesMediaOrigin::stop_loops() {
    {
        std::unique_lock loop_lock(m_loop_mutex);
        m_stop = true;
        m_loop_signal.notify_all();
        // The wait lasts at most stop_timeout; the join below still blocks until both threads have
        // actually ended.
        m_loop_signal.wait_for(loop_lock, m_timings.stop_timeout, [&] { return !m_running; });
    }
    join_threads();
}

void TidalSteelseriesMediaOrigin::join_threads() {
    // The listen thread is joined first; it ends once the control loop has shut the server down.
    if (m_listen_thread.joinable()) {
        m_listen_thread.join();
    }
    if (m_control_thread.joinable()) {
        m_control_thread.join();
    }
}

void TidalSteelseriesMediaOrigin::control_loop(int port) {
    std::unique_lock lock(m_loop_mutex);
    // The control thread waits for the listen thread to report that it is serving, or for a stop.
    // After listen_timeout it gives up and shuts everything down.
    m_loop_signal.wait_for(lock, m_timings.listen_timeout, [&] { return m_listening || m_stop; });
    if (!m_stop && !m_listening) {
        logging::error() << "TidalSteelSeries: Control thread exiting: Server is not listening after timeout";
    } else {
        int failures = 0;
        while (!m_stop) {
            // The wait releases the loop lock, so stop_loops, destroy and join can raise m_stop
            // meanwhile. It returns true only when m_stop is set.
            if (m_loop_signal.wait_for(lock, m_timings.control_interval, [&] { return m_stop; })) {
                break;
            }
            if (!is_available()) {
                logging::error() << "TidalSteelSeries: coreProps.json is not available anymore, stopping";
                m_stop = true;
                break;
            }
            // A file that cannot be read keeps -1, which never equals a bound port, so it gets
            // rewritten.
            int file_port = -1;
            try {
                file_port = read_port_from_core_props();
            } catch (const std::exception& e) {
                logging::warning() << "TidalSteelSeries: Failed to read port from coreProps.json: "
                                   << e.what();
            }
            // When another program has taken over the file, the port differs and is written back.
            // For example, the file says 60000 while the server is on 51234, so the loop rewrites
            // 51234.
            if (file_port == port) {
                continue;
            }
            try {
                write_port_to_core_props(port);
                logging::info() << "TidalSteelSeries: Set port in coreProps.json to " << port
                                << " again (was " << file_port << ")";
                failures = 0;
            } catch (const std::exception& e) {
                logging::error() << "TidalSteelSeries: Failed to write port to coreProps.json: " << e.what();
                // Only a successful write resets the count, and matching reads in between do not.
                // Four failed writes with no success between them stop the loops.
                if (++failures >= 4) {
                    logging::error() << "TidalSteelSeries: Writing failed too often, stopping";
                    m_stop = true;
                }
            }
        }
    }

    // On every way out, so that the listen thread always ends, or never begins to serve.
    m_shut_down = true;
    // This drops only the origin's reference; the listen thread keeps its own until it returns.
    if (m_server) {
        m_server->shut_down();
        m_server.reset();
    }
    m_listening = false;
    m_running = false;
    m_stop = false;
    // Wakes stop_loops and join, which wait for m_running to become false.
    m_loop_signal.notify_all();
}

void TidalSteelseriesMediaOrigin::handle_event(const httplib::Request&, httplib::Response&) {}

void TidalSteelseriesMediaOrigin::listen_loop(const std::shared_ptr<detail::GameEventServer>& server,
                                              int port) {
    {
        std::lock_guard lock(m_loop_mutex);
        // The control loop has already shut this run down, so the thread must not start serving a
        // closed socket.
        if (m_shut_down) {
            return;
        }
        // The socket is already bound and listening from bind_to_any_port, so the control loop may
        // start its checks before serving begins below.
        m_listening = true;
        m_loop_signal.notify_all();
    }
    // The file port is read here only for the log line; a failed read shows as -1.
    int file_port = -1;
    try {
        file_port = read_port_from_core_props();
    } catch (const std::exception&) {
        file_port = -1;
    }
    logging::info() << "TidalSteelSeries: Listening for notifications on port " << port << " (" << file_port
                    << " in coreProps.json)";
    // This call blocks, serving on this thread, until the control loop shuts the server down.
    if (!server->listen_after_bind()) {
        logging::error() << "TidalSteelSeries: Failed to open socket for port " << port;
    }
}

} // namespace definitions::origins
