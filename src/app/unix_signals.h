#pragma once

#include <functional>
#include <memory>

#include <QObject>

class QSocketNotifier;

namespace app {

// Delivers the process's termination and reload signals (SIGTERM, SIGINT, SIGHUP, SIGUSR1) to the Qt
// main thread. The handler, installed once for the process, only writes the signal's number into a
// pipe; the watcher reads it there and calls its callback. A signal that arrives while no watcher
// exists (during a reload) reaches the next one. UI thread.
class UnixSignalWatcher : public QObject {
public:
    explicit UnixSignalWatcher(std::function<void(int signal)> callback);
    ~UnixSignalWatcher() override;

private:
    void read_signals();

    std::function<void(int)> m_callback;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace app
