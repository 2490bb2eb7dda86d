/*
 * Implements the self-pipe scheme behind UnixSignalWatcher: a process-wide pipe, handlers for the
 * watched signals that each write one byte, and a socket notifier on the read end that drains the
 * pipe on the Qt thread.
 */
#include "app/unix_signals.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "util/logging.h"

namespace app {

namespace {

constexpr std::array<int, 4> watched_signals{SIGTERM, SIGINT, SIGHUP, SIGUSR1};

// Written by the handler, read by the watcher; both ends stay open for the life of the process.
int signal_pipe[2] = {-1, -1};

extern "C" void write_signal_number(int number) {
    // errno is restored because the handler can interrupt code that is about to read it.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    // Non-blocking: with the pipe full the signal is lost, but so many are already waiting.
    [[maybe_unused]] const auto written = ::write(signal_pipe[1], &byte, 1);
    errno = saved;
}

bool install_handlers() {
    if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        logging::error() << "Failed to create the signal pipe: " << std::strerror(errno);
        return false;
    }
    struct sigaction action {};
    action.sa_handler = write_signal_number;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by these signals resume instead of failing.
    action.sa_flags = SA_RESTART;
    for (const int number : watched_signals) {
        if (::sigaction(number, &action, nullptr) != 0) {
            // A signal that cannot be handled is only logged; the others still work and
            // installation still counts as done.
            logging::error() << "Failed to handle signal " << number << ": " << std::strerror(errno);
        }
    }
    return true;
}

bool handlers_installed() {
    static std::once_flag once;
    static bool installed = false;
    // call_once keeps one pipe and one set of handlers however many watchers are created; a failed
    // first attempt is not retried.
    std::call_once(once, [] { installed = install_handlers(); });
    return installed;
}

} // namespace

UnixSignalWatcher::UnixSignalWatcher(std::function<void(int)> callback) : m_callback(std::move(callback)) {
    if (!handlers_installed()) {
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(signal_pipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { read_signals(); });
}

UnixSignalWatcher::~UnixSignalWatcher() = default;

void UnixSignalWatcher::read_signals() {
    unsigned char byte = 0;
    // The read end is non-blocking, so the loop stops once the pipe is empty instead of waiting.
    while (::read(signal_pipe[0], &byte, 1) == 1) {
        if (m_callback) {
            m_callback(byte);
        }
    }
}

} // namespace app
