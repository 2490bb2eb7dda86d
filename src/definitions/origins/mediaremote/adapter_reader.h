#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "definitions/origins/mediaremote/adapter_output.h"
#include "platform/dispatch_semaphore.h"

namespace platform {
class Task;
}

namespace definitions::origins::mediaremote::detail {

// The private frameworks folder's "<name>.framework", when it exists.
std::optional<std::string> get_framework_path(const std::string& name);
// The resource "<name>.<extension>" of the program's bundle, when it exists.
std::optional<std::string> get_bundle_resource(const std::string& name, const std::string& extension);
std::optional<std::string> get_bundled_perl_script_path(const std::string& name);
// The executable name of the installed application with that bundle identifier. The last name found is
// remembered. Any thread.
std::optional<std::string> get_bundle_name(const std::string& bundle_identifier);

// Splits one pipe's output into lines: only line feeds separate them (a carriage return stays in its
// line) and empty lines are skipped. A line longer than the limit, or one that is not UTF-8, is dropped
// with a warning and reported to the drop handler. A line is gathered in memory only while its end has
// not arrived, in a buffer that grows as needed but never beyond the limit, and is released after a
// long line.
// Used on the pipe's queue only; `completion` is signalled once the end has been received.
class LineReader {
public:
    using LineHandler = std::function<void(std::string_view line)>;
    using DropHandler = std::function<void()>;

    // Artwork comes inside the line as Base64: this admits the Base64 of a 24 MiB image, more than a
    // high-resolution cover takes even as PNG.
    static constexpr std::size_t default_max_line_bytes = 32 * 1024 * 1024;
    // The most that the buffer keeps between lines; after a longer line it is released.
    static constexpr std::size_t retained_capacity = 1024 * 1024;

    explicit LineReader(LineHandler handler, std::size_t max_line_bytes = default_max_line_bytes,
                        DropHandler dropped = {});

    void receive(const std::vector<std::uint8_t>& data);
    // Output that ends without a line feed is not a line.
    void finish();

    platform::DispatchSemaphore& completion() { return m_completion; }
    // The bytes reserved for a line whose end has not arrived yet.
    std::size_t buffer_capacity() const { return m_buffer.capacity(); }

private:
    void append(const std::uint8_t* from, const std::uint8_t* to);
    void deliver(const std::uint8_t* bytes, std::size_t length);
    void drop(const std::string& warning);
    void release_buffer();

    LineHandler m_handler;
    DropHandler m_dropped;
    const std::size_t m_max_line_bytes;
    // The start of a line whose line feed has not arrived yet.
    std::vector<std::uint8_t> m_buffer;
    // Within a line that was too long, until its line feed.
    bool m_dropping = false;
    platform::DispatchSemaphore m_completion{0};
};

struct AdapterReaderOptions {
    std::filesystem::path interpreter = "/usr/bin/perl";
    // Changes to the environment that the adapter inherits: a value sets a variable, none removes it.
    std::map<std::string, std::optional<std::string>> environment;
    std::size_t max_line_bytes = LineReader::default_max_line_bytes;
    // How long the output may stay open after the adapter has ended (a child it left behind may hold
    // it) before it is no longer read.
    std::chrono::nanoseconds output_end_timeout = std::chrono::seconds(2);
    // How long after a dropped output line the adapter is started again; doubled for every further
    // start that does not get to report a state.
    std::chrono::nanoseconds restart_delay = std::chrono::seconds(1);
    // How long the adapter has to end after the termination signal before it is killed (SIGKILL), so
    // that stopping never waits for an adapter that does not end.
    std::chrono::nanoseconds termination_grace = std::chrono::seconds(1);
};

// How one run of the adapter ended.
struct AdapterExit {
    // The exit code, or the number of the signal that ended the adapter.
    int status = 0;
    // Whether a signal ended it rather than its own exit: after cancel() the termination signal (or
    // SIGKILL, when the adapter did not end within the grace period), else one from outside (killed) or
    // of a crash.
    bool signalled = false;
};

// Runs the now-playing adapter (the perl script with its framework) and hands every state that its
// output lines give to the callback, on the output pipe's queue, one at a time.
class AdapterReader {
public:
    using Callback = std::function<void(const AdapterData& data)>;

    // Throws std::invalid_argument "The callback cannot be null".
    AdapterReader(std::string script_path, std::string framework_path, Callback callback,
                  AdapterReaderOptions options = {});
    AdapterReader(const AdapterReader&) = delete;
    AdapterReader& operator=(const AdapterReader&) = delete;

    // Runs the adapter and returns how it ended (status 0: success; 127 when the interpreter is
    // missing), once the process has ended and its output has been handled. When an output line had to be
    // dropped, the state that later lines change is unknown: the adapter is then stopped and started again
    // (after a delay, see AdapterReaderOptions), and the status is that of its last start. A run is cancelled
    // by any cancel() after `ticket` was taken (see cancel_ticket); such a run may not start at all. Throws
    // std::runtime_error "The reader is dirty" while another run of this reader is going on.
    AdapterExit execute(std::optional<std::uint64_t> ticket = std::nullopt);

    // Stops the running adapter with the termination signal, at most once per run; one that has not
    // ended a grace period later (see AdapterReaderOptions) is killed. Returns at once; without a run it
    // only makes older tickets void. Any thread.
    void cancel();

    // Taken before execute() by a caller that may cancel while the run is starting: a cancel() that
    // comes after it ends that run, however early.
    std::uint64_t cancel_ticket() const;

private:
    // One start of the adapter, until it has ended and its output has been handled.
    AdapterExit run(std::uint64_t run_ticket);
    void handle_output_line(std::string_view line);
    // After a dropped output line: forgets the state and stops the adapter, for a fresh start.
    void resynchronise();
    // Sends the termination signal to the current start's task. Expects the mutex held.
    void terminate_task(platform::Task& task);
    // Until the current start's task has ended, killing it when it outlives the grace period after its
    // termination signal.
    void wait_for_task_end(platform::Task& task);

    const std::string m_script_path;
    const std::string m_framework_path;
    const Callback m_callback;
    const AdapterReaderOptions m_options;
    std::atomic<bool> m_dirty{false};

    // Guards the task, the count of cancels and the state of the current start. Lock order: this mutex,
    // then the task's own (it is signalled under this one); the task's termination handler takes only
    // this one, as the task calls it without its own.
    mutable std::mutex m_mutex;
    std::condition_variable m_cancelled;
    // Wakes run() when the current start's task has ended or its termination signal has gone out.
    std::condition_variable m_task_changed;
    std::shared_ptr<platform::Task> m_task;
    std::uint64_t m_cancels = 0;
    // Set when an output line was dropped during the current start.
    bool m_resynchronising = false;
    // Set by the current start's termination handler: after that, nothing of the task touches the reader.
    bool m_task_ended = false;
    // When the current start's task was first sent the termination signal.
    std::optional<std::chrono::steady_clock::time_point> m_terminated_at;
    // States handed to the callback so far.
    std::atomic<std::uint64_t> m_delivered{0};

    // The state of the last line, which the next diff changes; kept from one run to the next unless a
    // line was dropped. Only on the standard output's queue.
    std::shared_ptr<AdapterData> m_last_data;
};

// The reader of the adapter in the program's bundle, or null after an ERROR log line when a file is
// missing.
std::unique_ptr<AdapterReader> create_adapter_reader(AdapterReader::Callback callback,
                                                     AdapterReaderOptions options = {});

} // namespace definitions::origins::mediaremote::detail
