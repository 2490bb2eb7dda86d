/*
 * Runs the bundled now-playing adapter script under an interpreter as a child task, with the
 * bundled framework's path as an argument, and turns its output into states for a callback. Each
 * pipe's bytes go through a LineReader, which hands complete UTF-8 lines onward: standard output
 * lines are parsed against the last state and passed to the callback, and standard error lines are
 * logged. A dropped output line forgets that state and terminates the adapter, and execute() then
 * starts it again after a growing delay. Cancels are counted under the mutex, and every run
 * compares the count with the ticket it took, so a cancel that arrives at any point ends that run.
 */
#include "definitions/origins/mediaremote/adapter_reader.h"

#include <algorithm>
#include <csignal>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/bundle.h"
#include "platform/pipe.h"
#include "platform/task.h"
#include "util/logging.h"
#include "util/string.h"

// Read by environment_with as a null-terminated list of "NAME=value" entries.
extern char** environ;

namespace definitions::origins::mediaremote::detail {

namespace {

// Names both the framework folder and the script resource, e.g. "SystemMediaAdapter.framework" and
// "SystemMediaAdapter.pl".
constexpr const char* adapter_name = "SystemMediaAdapter";
// Passed to the adapter as "--debounce=100".
constexpr int debounce_ms = 100;
// The longest wait before the adapter is started again after a dropped line.
constexpr std::chrono::seconds max_restart_delay{30};

// Copies the current environment, skipping entries without '=' and keeping the first of duplicate
// names, then applies the changes. For example, {"A": "1", "B": none} sets A to 1 and removes B.
std::map<std::string, std::string>
environment_with(const std::map<std::string, std::optional<std::string>>& changes) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string_view::npos) {
            variables.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            variables[name] = *value;
        } else {
            variables.erase(name);
        }
    }
    return variables;
}

// One-entry cache for get_bundle_name. Only successful lookups are stored.
std::mutex bundle_name_mutex;
std::string cached_bundle_identifier;
std::string cached_bundle_name;

} // namespace

std::optional<std::string> get_framework_path(const std::string& name) {
    const auto path = platform::bundle::private_frameworks_path() / fmt::format("{}.{}", name, "framework");
    std::error_code error;
    // The error_code overload makes a failed check count as absent instead of throwing.
    if (path.empty() || !std::filesystem::exists(path, error)) {
        return std::nullopt;
    }
    return path.string();
}

std::optional<std::string> get_bundle_resource(const std::string& name, const std::string& extension) {
    const auto path = platform::bundle::path_for_resource(name, extension);
    if (!path || path->empty()) {
        return std::nullopt;
    }
    return path->string();
}

std::optional<std::string> get_bundled_perl_script_path(const std::string& name) {
    return get_bundle_resource(name, "pl");
}

// The mutex is held across the platform lookup, so concurrent calls run one at a time. Unknown
// identifiers are not cached, so each call for one of them asks the platform again.
std::optional<std::string> get_bundle_name(const std::string& bundle_identifier) {
    if (bundle_identifier.empty()) {
        return std::nullopt;
    }
    std::lock_guard lock(bundle_name_mutex);
    if (bundle_identifier == cached_bundle_identifier) {
        return cached_bundle_name;
    }
    auto name = platform::bundle::executable_name(bundle_identifier);
    if (!name || name->empty()) {
        return std::nullopt;
    }
    cached_bundle_identifier = bundle_identifier;
    cached_bundle_name = *name;
    return name;
}

LineReader::LineReader(LineHandler handler, std::size_t max_line_bytes, DropHandler dropped)
    : m_handler(std::move(handler)),
      m_dropped(std::move(dropped)),
      m_max_line_bytes(max_line_bytes) {}

// Trace with a limit of 10 and "abc" buffered: the chunk "defgh\nxy" gives length 5, and 3+5 ≤ 10,
// so "abcdefgh" is delivered and the buffer is released. "xy" has no line feed yet, so it is
// buffered.
void LineReader::receive(const std::vector<std::uint8_t>& data) {
    const auto* next = data.data();
    const auto* const end = data.data() + data.size();
    while (next != end) {
        const auto* const line_feed = std::find(next, end, std::uint8_t('\n'));
        // While dropping, bytes are discarded up to the next line feed, even across chunks.
        if (m_dropping) {
            if (line_feed == end) {
                return;
            }
            m_dropping = false;
            next = line_feed + 1;
            continue;
        }
        const auto length = static_cast<std::size_t>(line_feed - next);
        // The limit counts the line without its line feed. With the limit at 10 and 8 bytes
        // buffered, a 3-byte piece gives 11, so the line is dropped. The continue then re-enters
        // the loop in dropping mode at the same position.
        if (m_buffer.size() + length > m_max_line_bytes) {
            drop("MediaRemoteAdapter: Dropping an output line of more than " +
                 std::to_string(m_max_line_bytes) + " bytes");
            m_dropping = true;
            continue;
        }
        if (line_feed == end) {
            append(next, end); // the rest of the line comes later
            return;
        }
        // A line that arrives whole is delivered straight from the chunk without copying.
        if (m_buffer.empty()) {
            deliver(next, length);
        } else {
            append(next, line_feed);
            deliver(m_buffer.data(), m_buffer.size());
            release_buffer();
        }
        next = line_feed + 1;
    }
}

void LineReader::append(const std::uint8_t* from, const std::uint8_t* to) {
    // Grows as a vector would, but never beyond the limit (which the caller has checked).
    const auto needed = m_buffer.size() + static_cast<std::size_t>(to - from);
    if (needed > m_buffer.capacity()) {
        // With capacity 4 and 6 bytes needed, this reserves max(6, 8) = 8, capped at the line
        // limit.
        m_buffer.reserve(std::min(std::max(needed, 2 * m_buffer.capacity()), m_max_line_bytes));
    }
    m_buffer.insert(m_buffer.end(), from, to);
}

void LineReader::deliver(const std::uint8_t* bytes, std::size_t length) {
    if (length == 0) {
        return;
    }
    // The view points into the chunk or the buffer, which is cleared right after delivery, so the
    // handler must not keep it.
    const std::string_view line(reinterpret_cast<const char*>(bytes), length);
    if (!::util::string::is_utf8(line)) {
        drop("MediaRemoteAdapter: Dropping an output line that is not UTF-8 text");
        return;
    }
    m_handler(line);
}

// Discards any partial line. The error-output reader has no drop handler, so a line dropped there
// only logs a warning.
void LineReader::drop(const std::string& warning) {
    logging::warning() << warning;
    release_buffer();
    if (m_dropped) {
        m_dropped();
    }
}

void LineReader::release_buffer() {
    m_buffer.clear();
    // clear() keeps the capacity. Swapping with an empty vector frees buffers grown beyond 1 MiB.
    if (m_buffer.capacity() > retained_capacity) {
        std::vector<std::uint8_t>().swap(m_buffer);
    }
}

// Called on the empty chunk that marks the pipe's end. run() waits for this signal.
void LineReader::finish() {
    m_completion.signal();
}

AdapterReader::AdapterReader(std::string script_path, std::string framework_path, Callback callback,
                             AdapterReaderOptions options)
    : m_script_path(std::move(script_path)),
      m_framework_path(std::move(framework_path)),
      m_callback(std::move(callback)),
      m_options(std::move(options)) {
    if (!m_callback) {
        throw std::invalid_argument("The callback cannot be null");
    }
}

std::uint64_t AdapterReader::cancel_ticket() const {
    std::lock_guard lock(m_mutex);
    return m_cancels;
}

// The count rises even without a task, voiding older tickets. Taking m_task out means a second
// cancel() during the same start sends no second signal. The notify ends execute()'s restart wait
// early.
void AdapterReader::cancel() {
    std::lock_guard lock(m_mutex);
    ++m_cancels;
    // The task signals only a process that it has not yet collected, so never a reused process id.
    if (const auto task = std::exchange(m_task, nullptr)) {
        terminate_task(*task);
    }
    m_cancelled.notify_all();
}

void AdapterReader::terminate_task(platform::Task& task) {
    task.terminate();
    // Only the first signal's time is kept, so the grace period is measured from it.
    if (!m_terminated_at) {
        m_terminated_at = std::chrono::steady_clock::now();
    }
    m_task_changed.notify_all();
}

void AdapterReader::wait_for_task_end(platform::Task& task) {
    std::unique_lock lock(m_mutex);
    // First waits until the task has ended or a termination signal has been recorded, since the
    // grace period starts only then.
    m_task_changed.wait(lock, [this] { return m_task_ended || m_terminated_at; });
    if (m_task_ended || m_task_changed.wait_until(lock, *m_terminated_at + m_options.termination_grace,
                                                  [this] { return m_task_ended; })) {
        return;
    }
    // An adapter that does not end would hold up whoever stops it, at worst the end of the program.
    task.kill();
    m_task_changed.wait(lock, [this] { return m_task_ended; });
    // One whose exit was already under way ends with its own status: it was not held up.
    if (task.termination_reason() == platform::Task::TerminationReason::UncaughtSignal &&
        task.termination_status() == SIGKILL) {
        logging::warning()
            << "MediaRemoteAdapter: The adapter did not end within "
            << std::chrono::duration_cast<std::chrono::milliseconds>(m_options.termination_grace).count()
            << " ms of the termination signal and was killed";
    }
}

AdapterExit AdapterReader::execute(std::optional<std::uint64_t> ticket) {
    // Rejects a concurrent run. Idle's destructor clears the task, the resync flag and the dirty
    // flag on every exit, including exceptions.
    if (m_dirty.exchange(true)) {
        throw std::runtime_error("The reader is dirty");
    }
    struct Idle {
        AdapterReader& reader;
        ~Idle() {
            {
                std::lock_guard lock(reader.m_mutex);
                reader.m_task.reset();
                reader.m_resynchronising = false;
            }
            reader.m_dirty = false;
        }
    } idle{*this};

    // Without a ticket, only cancels after this point end the run.
    const auto run_ticket = ticket.value_or(cancel_ticket());
    auto restart_delay = m_options.restart_delay;
    for (;;) {
        const auto delivered_before = m_delivered.load();
        const auto status = run(run_ticket);
        std::unique_lock lock(m_mutex);
        if (m_cancels != run_ticket) {
            return status;
        }
        // A restart happens only for an uncancelled run in which a line was dropped.
        if (!std::exchange(m_resynchronising, false)) {
            return status;
        }
        // An adapter whose first state cannot be read either is started again less and less often.
        if (m_delivered.load() != delivered_before) {
            restart_delay = m_options.restart_delay;
        }
        logging::warning() << "MediaRemoteAdapter: Restarting the adapter to read its whole state again";
        if (m_cancelled.wait_for(lock, restart_delay, [&] { return m_cancels != run_ticket; })) {
            return status;
        }
        // With a restart_delay of 1 s and no state delivered, the delays go 1, 2, 4, 8, 16, 30, 30
        // s. Any delivered state resets the delay to 1 s.
        restart_delay = std::min<std::chrono::nanoseconds>(2 * restart_delay, max_restart_delay);
    }
}

AdapterExit AdapterReader::run(std::uint64_t run_ticket) {
    if (cancel_ticket() != run_ticket) {
        // Reported as if the termination signal had ended it, without launching.
        return {SIGTERM, true}; // stopped before it began
    }

    auto task = std::make_shared<platform::Task>();
    task->set_launch_path(m_options.interpreter);
    task->set_arguments(
        {m_script_path, m_framework_path, "stream", "--micros", fmt::format("--debounce={}", debounce_ms)});
    // Without any changes, no environment is set on the task.
    if (!m_options.environment.empty()) {
        task->set_environment(environment_with(m_options.environment));
    }
    // Should this program end abnormally, the adapter must not run on without a reader.
    task->set_ends_with_launching_thread(true);
    {
        // Cleared before the handler is installed, so the waits below see only this start's state.
        std::lock_guard lock(m_mutex);
        m_task_ended = false;
        m_terminated_at.reset();
    }
    task->set_termination_handler([this] {
        // Notified under the mutex: once run() has seen the end, which it can only do after this call
        // has let go of the mutex, nothing here touches the reader any more.
        std::lock_guard lock(m_mutex);
        m_task_ended = true;
        m_task_changed.notify_all();
    });

    const auto output = platform::Pipe::create();
    const auto errors = platform::Pipe::create();
    task->set_standard_output(output);
    task->set_standard_error(errors);
    const auto output_lines =
        std::make_shared<LineReader>([this](std::string_view line) { handle_output_line(line); },
                                     m_options.max_line_bytes, [this] { resynchronise(); });
    const auto error_lines = std::make_shared<LineReader>(
        [](std::string_view line) { logging::error() << "MediaRemoteAdapter: " << logging::quoted(line); },
        m_options.max_line_bytes);
    for (const auto& pipe_lines : {std::pair{output, output_lines}, std::pair{errors, error_lines}}) {
        // Not a structured binding: clang 14 cannot capture one in a lambda.
        const auto& lines = pipe_lines.second;
        // The handler holds a shared_ptr to its reader, keeping it alive for as long as the pipe
        // may call it.
        pipe_lines.first->set_readability_handler([lines](const platform::Pipe::Chunk& chunk) {
            if (chunk.empty()) {
                lines->finish();
            } else {
                lines->receive(chunk);
            }
        });
    }

    try {
        task->launch();
    } catch (const std::system_error& e) {
        logging::error() << "MediaRemoteAdapter: Failed to start the adapter: " << e.what();
    }
    // Launch failures are logged but not returned early. The run still waits for the task's end
    // and reports its status.
    if (task->process_identifier() <= 0) {
        logging::error() << "MediaRemoteAdapter: The adapter could not be started with "
                         << m_options.interpreter.string();
    }

    {
        std::lock_guard lock(m_mutex);
        // A line may have been dropped before the task was stored (see resynchronise).
        const bool stop = m_cancels != run_ticket || m_resynchronising;
        if (m_cancels == run_ticket) {
            m_task = task;
        }
        if (stop) {
            terminate_task(*task);
        }
    }
    wait_for_task_end(*task);
    const AdapterExit status{task->termination_status(),
                             task->termination_reason() == platform::Task::TerminationReason::UncaughtSignal};

    // A child that the adapter left behind may hold its output open: what it writes is no longer read.
    const auto deadline = std::chrono::steady_clock::now() + m_options.output_end_timeout;
    bool warned = false;
    for (const auto& [pipe, lines] : {std::pair{output, output_lines}, std::pair{errors, error_lines}}) {
        const auto left = std::max(std::chrono::steady_clock::duration::zero(),
                                   deadline - std::chrono::steady_clock::now());
        if (!lines->completion().wait_for(left)) {
            if (!warned) {
                logging::warning() << "MediaRemoteAdapter: The adapter's output stayed open after it ended";
                warned = true;
            }
            // After closing, this waits without a time limit for the reader's completion.
            pipe->close();
            lines->completion().wait();
        }
    }
    std::lock_guard lock(m_mutex);
    // Cleared so that a later cancel() finds no task to signal.
    m_task.reset();
    return status;
}

void AdapterReader::handle_output_line(std::string_view line) {
    std::shared_ptr<AdapterData> data;
    try {
        // parse_adapter_output may change m_last_data in place and return it. A throw is treated
        // like a null result, which leaves the held state as it was.
        data = parse_adapter_output(line, m_last_data);
    } catch (const std::exception& e) {
        logging::error() << "MediaRemoteAdapter: Failed to parse adapter output: " << e.what();
    }
    if (data == nullptr) {
        return;
    }
    m_last_data = data;
    // Lets execute() tell whether a start delivered any state before it ended.
    ++m_delivered;
    try {
        m_callback(*data);
    } catch (const std::exception& e) {
        logging::error() << "MediaRemoteAdapter: Failed to handle adapter data: " << e.what();
    }
}

void AdapterReader::resynchronise() {
    // The line lost may have been a new track or a change of the last one: the state held is stale,
    // and only a full line, which a new adapter starts with, tells what it is now. Until then diffs
    // find no state to change.
    m_last_data.reset();
    // m_last_data was reset outside the mutex because only the standard output's queue uses it.
    std::lock_guard lock(m_mutex);
    // Only the first drop in a start terminates the task.
    if (m_resynchronising) {
        return;
    }
    m_resynchronising = true;
    // When no task is stored yet, run() checks the flag after storing it and terminates the task
    // there.
    if (m_task != nullptr) {
        terminate_task(*m_task);
    }
}

std::unique_ptr<AdapterReader> create_adapter_reader(AdapterReader::Callback callback,
                                                     AdapterReaderOptions options) {
    // Both the framework and the script must exist for a reader to be created.
    const auto framework_path = get_framework_path(adapter_name);
    if (!framework_path) {
        logging::error() << "MediaRemoteAdapter: The bundled framework does not exist";
        return nullptr;
    }
    const auto script_path = get_bundle_resource(adapter_name, "pl");
    if (!script_path) {
        logging::error() << "MediaRemoteAdapter: The bundled script does not exist";
        return nullptr;
    }
    return std::make_unique<AdapterReader>(*script_path, *framework_path, std::move(callback),
                                           std::move(options));
}

} // namespace definitions::origins::mediaremote::detail
