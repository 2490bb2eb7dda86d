/*
 * Runs the arrpc peer under node with a rewritten environment, its standard output on a pipe that
 * a reader thread parses line by line into ready, activity and connection records. start() spawns
 * the child, starts read_output on another thread and blocks on m_changed until the reader has
 * seen "ready" or the end of the output. The records and the m_ready and m_ended flags are shared
 * under m_mutex, and every parsed line wakes waiters such as wait_for_activity. stop() reaps the
 * child and joins the reader, so it runs before another start() and in the destructor.
 */
#include "support/discord/arrpc_peer.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/paths.h"

extern char** environ;

namespace test {
namespace {

// Splits PATH on ':' and returns the first "node" that is executable; for "/a:/b" it tries
// /a/node, then /b/node. An unset PATH falls back to the three standard folders.
std::optional<std::filesystem::path> find_node() {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // The `<=` lets the last segment, which has no ':' after it, be tried: there `end` is the
    // string's size, so `start` becomes size + 1 and the loop stops.
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::filesystem::path candidate =
            std::filesystem::path(folders.substr(start, end - start)) / "node";
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

} // namespace

// Only the absence of node counts; a missing arrpc installation is reported later by start().
std::optional<std::string> ArrpcPeer::unavailable_reason() {
    if (!find_node()) {
        return "node is not installed: the arrpc peer cannot run (scripts/install-deps.sh --tests installs "
               "it)";
    }
    return std::nullopt;
}

ArrpcPeer::ArrpcPeer(std::filesystem::path runtime_dir) : m_runtime_dir(std::move(runtime_dir)) {}

ArrpcPeer::~ArrpcPeer() {
    stop();
}

bool ArrpcPeer::start(std::chrono::milliseconds timeout) {
    // A peer left over from an earlier start() is ended and its reader joined first, so m_child
    // and m_reader can be reused.
    stop();
    const auto node = find_node();
    const std::filesystem::path peer_dir = binary_dir() / "tests" / "peers" / "arrpc";
    if (!node) {
        m_error = "node not found";
        return false;
    }
    if (!std::filesystem::exists(peer_dir / "node_modules" / "arrpc" / "package.json")) {
        m_error = "arrpc is not installed in " + peer_dir.string() + " (build the corvala_arrpc_peer target)";
        return false;
    }

    // O_CLOEXEC keeps both pipe ends out of the child; the write end still reaches it as its
    // standard output through the dup2 action, which clears that flag on the new descriptor.
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        m_error = std::strerror(errno);
        return false;
    }

    // The peer's own runtime folder and no process scanning keep it to loopback and this test.
    std::vector<std::string> variables;
    // Copies the inherited environment, dropping XDG_RUNTIME_DIR and every ARRPC_ variable so the
    // two values added below are the only ones the peer sees.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        if (variable.starts_with("XDG_RUNTIME_DIR=") || variable.starts_with("ARRPC_")) {
            continue;
        }
        variables.push_back(variable);
    }
    variables.push_back("XDG_RUNTIME_DIR=" + m_runtime_dir.string());
    variables.push_back("ARRPC_NO_PROCESS_SCANNING=1");
    // envp points into the strings of `variables`, which therefore must stay alive until
    // posix_spawn has returned.
    std::vector<char*> envp;
    for (auto& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);

    std::string program = node->string();
    std::string script = (peer_dir / "peer.mjs").string();
    char* argv[] = {program.data(), script.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null; standard error is not redirected and goes wherever this
    // process's goes.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    const int spawned = ::posix_spawn(&m_child, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    if (spawned != 0) {
        ::close(output[0]);
        m_child = -1;
        m_error = std::strerror(spawned);
        return false;
    }

    {
        // Flags from an earlier run are cleared before the new reader can set them.
        std::lock_guard lock(m_mutex);
        m_ready = false;
        m_ended = false;
    }
    m_reader = std::thread([this, fd = output[0]] { read_output(fd); });

    std::unique_lock lock(m_mutex);
    // Fails on timeout and also when the output ended without "ready", for example when the script
    // exits early.
    if (!m_changed.wait_for(lock, timeout, [&] { return m_ready || m_ended; }) || !m_ready) {
        m_error = "arrpc did not start";
        // The lock is released first because stop() joins the reader, which needs m_mutex to
        // finish.
        lock.unlock();
        stop();
        return false;
    }
    return true;
}

void ArrpcPeer::stop() {
    // SIGTERM, then a blocking waitpid; m_child is reset so that a second stop() does nothing.
    if (m_child > 0) {
        ::kill(m_child, SIGTERM);
        ::waitpid(m_child, nullptr, 0);
        m_child = -1;
    }
    // The reader ends on its own once the child's output is closed.
    if (m_reader.joinable()) {
        m_reader.join();
    }
}

// Keeps incomplete text in `pending` across reads and handles each complete line under m_mutex,
// then notifies. A read error other than EINTR ends the loop just like end of file, and m_ended is
// set.
void ArrpcPeer::read_output(int fd) {
    std::string pending;
    char chunk[4096];
    for (;;) {
        const ssize_t received = ::read(fd, chunk, sizeof(chunk));
        if (received < 0 && errno == EINTR) {
            continue;
        }
        if (received <= 0) {
            break;
        }
        pending.append(chunk, static_cast<std::size_t>(received));
        // Each pass takes the text before the first '\n' and erases it together with the newline;
        // lines other than the three known forms are ignored.
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const std::string line = pending.substr(0, end);
            std::lock_guard lock(m_mutex);
            if (line == "ready") {
                m_ready = true;
            } else if (line.starts_with("activity ")) {
                // 9 is the length of "activity "; parsing does not throw, so bad JSON is stored as
                // a discarded value. m_event_times grows with m_events, so index i of both
                // describes the same event.
                m_events.push_back(nlohmann::json::parse(line.substr(9), nullptr, false));
                m_event_times.push_back(std::chrono::steady_clock::now());
            } else if (line.starts_with("connection ")) {
                const auto connection = nlohmann::json::parse(line.substr(11), nullptr, false);
                // A connection record that is not an object, or has no clientId, is stored as an
                // empty string so the list keeps one entry per record.
                m_client_ids.push_back(connection.is_object() ? connection.value("clientId", "") : "");
            }
            m_changed.notify_all();
        }
    }
    ::close(fd);
    std::lock_guard lock(m_mutex);
    m_ended = true;
    m_changed.notify_all();
}

std::vector<nlohmann::json> ArrpcPeer::events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::chrono::steady_clock::time_point ArrpcPeer::event_time(std::size_t index) const {
    std::lock_guard lock(m_mutex);
    // at() throws std::out_of_range for an index no event has reached yet.
    return m_event_times.at(index);
}

std::vector<std::string> ArrpcPeer::client_ids() const {
    std::lock_guard lock(m_mutex);
    return m_client_ids;
}

// Scans again from `from` on every wake-up and returns the first matching event, or nullopt when
// `timeout` passes first. Events that are not objects or have no "activity" key are skipped
// without calling `match`.
std::optional<nlohmann::json>
ArrpcPeer::wait_for_activity(const std::function<bool(const nlohmann::json&)>& match, std::size_t from,
                             std::chrono::milliseconds timeout) const {
    std::optional<nlohmann::json> found;
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, timeout, [&] {
        for (std::size_t i = from; i < m_events.size(); ++i) {
            const auto& event = m_events[i];
            if (event.is_object() && event.contains("activity") && match(event["activity"])) {
                found = event;
                return true;
            }
        }
        return false;
    });
    return found;
}

} // namespace test
