/*
 * Implements the Discord Rich Presence C API on one process-wide Client. Public calls from any
 * thread only fill locked buffers, the latest presence or a ring of up to 8 other commands, and
 * wake a background I/O thread. That thread's connection_pass reconnects with backoff and a
 * handshake timeout, turns incoming messages into flags and records, then sends the waiting
 * presence and the queued commands. Discord_RunCallbacks, called by the application, turns those
 * flags into calls of the registered handlers outside every lock. Discord_Initialize creates the
 * connection and starts the thread; Discord_Shutdown joins it and drops events nobody collected.
 */
#include "discord/discord_rpc.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include <pthread.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "discord/fixed_text.h"
#include "discord/ipc_options.h"
#include "discord/json_document.h"
#include "discord/reconnect_backoff.h"
#include "discord/rpc_connection.h"
#include "discord/serialization.h"
#include "util/logging.h"

using discord::copy_text;
using discord::equals;
using discord::JsonDocument;
using discord::RpcConnection;

namespace {

using Clock = std::chrono::steady_clock;

// Caps each queued command and the presence buffer at 16 KiB; queue_size bounds both rings.
constexpr std::size_t max_message_size = 16 * 1024;
constexpr std::size_t queue_size = 8;

// Fixed arrays let a record be copied under a lock without allocating.
struct UserRecord {
    char user_id[32] = {};
    char username[344] = {};
    char discriminator[8] = {};
    char avatar[128] = {};

    // The pointers lead into this record, so the view is valid only while the record lives.
    DiscordUser view() const noexcept { return {user_id, username, discriminator, avatar}; }
};

struct QueuedMessage {
    std::size_t length = 0;
    // Each message is about 16 KiB, and connection_pass keeps such copies on the I/O thread's
    // stack.
    char buffer[max_message_size];
};

// A fixed ring; the owner locks it.
template <typename T>
struct Ring {
    T slots[queue_size];
    std::size_t first = 0;
    std::size_t count = 0;

    // Example: with first 6 and count 3, slots 6, 7 and 0 are live and slot 1 is next. At count 8
    // there is no free slot, and callers drop their item.
    T* next_free() noexcept { return count < queue_size ? &slots[(first + count) % queue_size] : nullptr; }
    void push() noexcept { ++count; }
    T* oldest() noexcept { return count > 0 ? &slots[first] : nullptr; }
    // Call only after oldest() returned a slot; count has no guard against zero.
    void pop() noexcept {
        first = (first + 1) % queue_size;
        --count;
    }
    void clear() noexcept { first = count = 0; }
};

struct IoThread {
    // Cleared by Discord_Shutdown before it wakes and joins the thread.
    std::atomic<bool> keep_running{true};
    pthread_t thread{};
};

// All state of the one client.
//
// Lock order: `lifecycle` (Initialize, Shutdown, set_ipc_options) may be held while any other lock
// below is taken. `callbacks`, `presence`, `send_queue`, `join_requests`, `events` and `io` are
// leaves: none of them is held while another lock is taken, and none is held while a callback runs.
struct Client {
    std::mutex lifecycle;
    discord::IpcOptions options;
    std::unique_ptr<IoThread> io_thread;
    // Atomic so that Discord_RunCallbacks and Discord_Connected can read it without the lifecycle
    // lock.
    std::atomic<RpcConnection*> connection{nullptr};
    // Starts at 1, and each command takes the next value.
    std::atomic<int> nonce{1};

    // Wakes the I/O thread; the flag makes a wake-up that comes during a pass count.
    std::mutex io;
    std::condition_variable io_wake;
    // A wake-up that arrives while the pass runs unlocked leaves this set, so the next wait
    // returns at once instead of sleeping.
    bool io_woken = false;
    // Both defaults are replaced from the options by Discord_Initialize.
    std::chrono::milliseconds poll_interval{500};
    std::chrono::milliseconds handshake_timeout{5000};

    std::mutex callbacks;
    // Handlers from Discord_Initialize wait here and go live only in on_connect. The deliver
    // functions read `handlers`.
    DiscordEventCallbacks queued_handlers{};
    DiscordEventCallbacks handlers{};

    std::mutex presence;
    // Holds only the newest presence; presence_waiting asks the I/O thread to send it.
    QueuedMessage queued_presence;
    std::atomic<bool> presence_waiting{false};

    std::mutex send_queue;
    Ring<QueuedMessage> sends;

    std::mutex join_requests;
    Ring<UserRecord> requests;

    std::mutex events;
    UserRecord connected_user;
    int last_disconnect_code = 0;
    char last_disconnect_message[256] = {};
    int last_error_code = 0;
    char last_error_message[256] = {};
    char join_secret[256] = {};
    char spectate_secret[256] = {};

    // Set by the I/O thread and exchanged by Discord_RunCallbacks, so each kind of event is
    // delivered once however often it happened, with the latest data.
    std::atomic<bool> was_just_connected{false};
    std::atomic<bool> was_just_disconnected{false};
    std::atomic<bool> got_error{false};
    std::atomic<bool> was_join_game{false};
    std::atomic<bool> was_spectate_game{false};

    // Used by the I/O thread only, or while no I/O thread runs.
    discord::ReconnectBackoff backoff{options.min_reconnect_delay, options.max_reconnect_delay,
                                      options.reconnect_seed};
    Clock::time_point next_connect{};
    // When the handshake that was sent last goes unanswered for too long.
    Clock::time_point handshake_deadline{};
    // Whether Discord answered the current connection's handshake.
    bool handshake_answered = false;
    // The code and message of the last connection that ended before its handshake was answered, once
    // logged; forgotten when a handshake is answered, so that each cause is logged once.
    std::optional<std::pair<int, std::string>> logged_refusal;
};

// A function-local static, so it is built on first use and that build is safe across threads.
Client& client() {
    static Client instance;
    return instance;
}

void wake_io_thread() {
    auto& c = client();
    {
        std::lock_guard lock(c.io);
        // Set under the mutex, so the waiting thread cannot miss it between checking its predicate
        // and going to sleep.
        c.io_woken = true;
    }
    c.io_wake.notify_all();
}

void update_reconnect_time() {
    auto& c = client();
    // Each call moves the backoff on; on_connect resets it.
    c.next_connect = Clock::now() + c.backoff.next_delay();
}

int next_nonce() noexcept {
    // Relaxed order is enough because only distinct values matter, not their order against other
    // data.
    return client().nonce.fetch_add(1, std::memory_order_relaxed);
}

// Fills `user` from a "user" object; false when the id or the name is missing.
bool read_user(const discord::JsonValue* user, UserRecord& record, bool keep_discriminator) {
    if (user == nullptr) {
        return false;
    }
    const char* id = discord::get_string(*user, "id");
    const char* username = discord::get_string(*user, "username");
    if (id == nullptr || username == nullptr) {
        return false;
    }
    copy_text(record.user_id, id);
    copy_text(record.username, username);
    // A missing discriminator keeps the stored one for the ready event, whose record starts as the
    // last connected user. Join requests clear it instead.
    if (const char* discriminator = discord::get_string(*user, "discriminator")) {
        copy_text(record.discriminator, discriminator);
    } else if (!keep_discriminator) {
        record.discriminator[0] = '\0';
    }
    copy_text(record.avatar, discord::get_string(*user, "avatar"));
    return true;
}

// Set as the connect callback in Discord_Initialize and run when Discord answers the handshake.
void on_connect(JsonDocument& ready) {
    auto& c = client();
    DiscordEventCallbacks handlers;
    {
        std::lock_guard lock(c.callbacks);
        // Copied under the lock and applied outside it, since Discord_UpdateHandlers takes the
        // callbacks lock itself. Applying them diffs against the cleared handlers and queues a
        // subscribe for each event that has a handler.
        handlers = c.queued_handlers;
    }
    Discord_UpdateHandlers(&handlers);

    {
        std::lock_guard lock(c.presence);
        // A presence set earlier is sent again on each new connection. Its length is 0 only before
        // the first update or after Discord_Shutdown.
        if (c.queued_presence.length > 0) {
            c.presence_waiting = true;
        }
    }
    wake_io_thread();

    if (const auto* data = discord::get_object(ready, "data")) {
        std::lock_guard lock(c.events);
        // A working copy, so a "user" object that fails to parse leaves the stored user intact.
        UserRecord user = c.connected_user;
        if (read_user(discord::get_object(*data, "user"), user, true)) {
            c.connected_user = user;
        }
    }
    c.was_just_connected = true;
    // These three fields are touched only by the I/O thread.
    c.handshake_answered = true;
    c.logged_refusal.reset();
    c.backoff.reset();
}

void on_disconnect(int code, const char* message) {
    auto& c = client();
    // The callbacks only see connections that Discord accepted. One that it refuses (an unknown
    // application id, say) or never answers would otherwise be retried in silence for ever.
    if (!std::exchange(c.handshake_answered, false)) {
        std::pair<int, std::string> cause{code, message != nullptr ? message : ""};
        // The same cause twice in a row is logged once; a different code or message is logged
        // again.
        if (c.logged_refusal != cause) {
            logging::warning() << "Discord: The connection ended before Discord accepted the handshake (code "
                               << cause.first << "): " << logging::quoted(cause.second);
            c.logged_refusal = std::move(cause);
        }
    }
    {
        std::lock_guard lock(c.events);
        c.last_disconnect_code = code;
        // A null message keeps the previous text, although the code is updated.
        if (message != nullptr) {
            copy_text(c.last_disconnect_message, message);
        }
    }
    c.was_just_disconnected = true;
    // The next attempt is scheduled from now.
    update_reconnect_time();
}

void handle_message(const JsonDocument& message) {
    auto& c = client();
    const char* event = discord::get_string(message, "evt");
    const char* nonce = discord::get_string(message, "nonce");
    const auto* data = discord::get_object(message, "data");

    // A nonce marks a reply to one of our commands. Only ERROR replies are kept, and all other
    // replies are ignored.
    if (nonce != nullptr) {
        if (equals(event, "ERROR")) {
            std::lock_guard lock(c.events);
            // Without "data" the code is 0.
            c.last_error_code = data != nullptr ? discord::get_int(*data, "code") : 0;
            copy_text(c.last_error_message,
                      data != nullptr ? discord::get_string(*data, "message") : nullptr);
            c.got_error = true;
        }
        return;
    }
    if (event == nullptr) {
        return;
    }

    if (equals(event, "ACTIVITY_JOIN") || equals(event, "ACTIVITY_SPECTATE")) {
        const char* secret = data != nullptr ? discord::get_string(*data, "secret") : nullptr;
        if (secret == nullptr) {
            return;
        }
        const bool join = equals(event, "ACTIVITY_JOIN");
        {
            std::lock_guard lock(c.events);
            // Only the latest secret is kept; an uncollected earlier one is overwritten.
            copy_text(join ? c.join_secret : c.spectate_secret, secret);
        }
        (join ? c.was_join_game : c.was_spectate_game) = true;
    } else if (equals(event, "ACTIVITY_JOIN_REQUEST")) {
        UserRecord user;
        if (data == nullptr || !read_user(discord::get_object(*data, "user"), user, false)) {
            return;
        }
        std::lock_guard lock(c.join_requests);
        // While 8 requests are waiting, new ones are dropped.
        if (auto* slot = c.requests.next_free()) {
            *slot = user;
            c.requests.push();
        }
    }
}

void connection_pass() {
    auto& c = client();
    RpcConnection* connection = c.connection.load(std::memory_order_acquire);
    if (connection == nullptr) {
        return;
    }

    if (!connection->IsOpen()) {
        const auto now = Clock::now();
        // The state before this pass's Open tells a handshake sent earlier from one sent now.
        const bool was_waiting = connection->state() == RpcConnection::State::SentHandshake;
        // An attempt happens when the backoff time has come, or when an unanswered handshake has
        // passed its deadline.
        if (now >= c.next_connect || (was_waiting && now >= c.handshake_deadline)) {
            if (now >= c.next_connect) {
                // Only an attempt driven by the backoff moves the backoff on.
                update_reconnect_time();
            }
            connection->Open();
        }
        // A handshake that is new in this pass gets its deadline, for example 5 s from now with
        // the default timeout. One still unanswered after the deadline is closed with the timeout
        // error.
        if (connection->state() == RpcConnection::State::SentHandshake) {
            if (!was_waiting) {
                c.handshake_deadline = now + c.handshake_timeout;
            } else if (now >= c.handshake_deadline) {
                connection->close_with_error(RpcConnection::error_handshake_timeout,
                                             "Discord did not answer the handshake");
            }
        }
        return;
    }

    for (;;) {
        JsonDocument message;
        // Reads until the connection reports no complete message.
        if (!connection->Read(message)) {
            break;
        }
        handle_message(message);
    }

    // A presence written after this exchange sets the flag again and is sent in a later pass.
    if (c.presence_waiting.exchange(false)) {
        QueuedMessage command;
        {
            std::lock_guard lock(c.presence);
            // The presence is copied under the lock and sent outside it, so writers never wait for
            // the socket.
            command.length = c.queued_presence.length;
            std::memcpy(command.buffer, c.queued_presence.buffer, command.length);
        }
        // A length of 0, as after Discord_Shutdown, sends nothing.
        if (command.length > 0 && !connection->Write(command.buffer, command.length)) {
            // The slot still holds the newest command (this one or one written since), and the
            // next connection sends it; the copy taken here never overwrites a newer one.
            std::lock_guard lock(c.presence);
            if (c.queued_presence.length > 0) {
                c.presence_waiting = true;
            }
        }
    }

    for (;;) {
        QueuedMessage command;
        {
            std::lock_guard lock(c.send_queue);
            auto* oldest = c.sends.oldest();
            if (oldest == nullptr) {
                break;
            }
            command.length = oldest->length;
            std::memcpy(command.buffer, oldest->buffer, oldest->length);
            // Each command is copied out and removed under the lock and written after the lock is
            // released, so producers can queue while it is sent.
            c.sends.pop();
        }
        connection->Write(command.buffer, command.length);
    }
}

void* io_thread_main(void* argument) noexcept {
    auto* thread = static_cast<IoThread*>(argument);
    auto& c = client();
    try {
        // The first pass runs at once rather than after the poll interval.
        connection_pass();
        std::unique_lock lock(c.io);
        while (thread->keep_running) {
            // The wait lasts at most the poll interval and is shortened to the next reconnect or
            // handshake deadline while disconnected. Example: with a 500 ms interval and a
            // reconnect due in 200 ms, the thread wakes after 200 ms.
            auto deadline = Clock::now() + c.poll_interval;
            const auto* connection = c.connection.load(std::memory_order_acquire);
            if (connection != nullptr && !connection->IsOpen()) {
                deadline = std::min(deadline, c.next_connect);
                if (connection->state() == RpcConnection::State::SentHandshake) {
                    deadline = std::min(deadline, c.handshake_deadline);
                }
            }
            c.io_wake.wait_until(lock, deadline, [&] { return c.io_woken || !thread->keep_running; });
            // The flag is cleared after the wait and before the pass, so only a wake-up during the
            // pass keeps the next wait short.
            c.io_woken = false;
            if (!thread->keep_running) {
                break;
            }
            // The pass runs without the lock, so wake_io_thread never waits for socket I/O.
            lock.unlock();
            connection_pass();
            lock.lock();
        }
    } catch (const std::exception& e) {
        // The entry point is noexcept, so any exception ends the thread here instead of escaping
        // into pthread.
        logging::error() << "Discord: IPC thread failed: " << e.what();
    } catch (...) {
        logging::error() << "Discord: IPC thread failed";
    }
    return nullptr;
}

// Starts the I/O thread with the stack it gets on a Mac (see io_thread_stack_size).
void start_io_thread(IoThread& thread) {
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstacksize(&attributes, discord::io_thread_stack_size);
    // The thread keeps a pointer to `thread`, which Discord_Initialize keeps alive in a unique_ptr
    // until Discord_Shutdown has joined it.
    const int error = ::pthread_create(&thread.thread, &attributes, io_thread_main, &thread);
    ::pthread_attr_destroy(&attributes);
    if (error != 0) {
        // The throw lets Discord_Initialize undo the connection it created.
        throw std::system_error(error, std::generic_category(), "Cannot start a thread");
    }
}

// Queues a command for the I/O thread; false when the queue is full.
template <typename Writer>
bool queue_command(Writer&& write) {
    auto& c = client();
    {
        std::lock_guard lock(c.send_queue);
        auto* slot = c.sends.next_free();
        if (slot == nullptr) {
            return false;
        }
        // The writer fills the slot under the lock and returns the number of bytes written, at
        // most 16 KiB.
        slot->length = write(slot->buffer, max_message_size);
        c.sends.push();
    }
    wake_io_thread();
    return true;
}

// The pointer is copied under the lock and called outside it, as the lock order requires. A
// callback may therefore call functions that take the callbacks lock, such as
// Discord_UpdateHandlers.
void deliver_user(void (*DiscordEventCallbacks::*member)(const DiscordUser*), const UserRecord& user) {
    auto& c = client();
    void (*callback)(const DiscordUser*) = nullptr;
    {
        std::lock_guard lock(c.callbacks);
        callback = c.handlers.*member;
    }
    if (callback != nullptr) {
        const DiscordUser view = user.view();
        callback(&view);
    }
}

void deliver_code(void (*DiscordEventCallbacks::*member)(int, const char*), int code, const char* message) {
    auto& c = client();
    void (*callback)(int, const char*) = nullptr;
    {
        std::lock_guard lock(c.callbacks);
        callback = c.handlers.*member;
    }
    if (callback != nullptr) {
        callback(code, message);
    }
}

void deliver_secret(void (*DiscordEventCallbacks::*member)(const char*), const char* secret) {
    auto& c = client();
    void (*callback)(const char*) = nullptr;
    {
        std::lock_guard lock(c.callbacks);
        callback = c.handlers.*member;
    }
    if (callback != nullptr) {
        callback(secret);
    }
}

void deliver_disconnected() {
    auto& c = client();
    int code = 0;
    // A local copy, so a disconnect recorded later cannot change the text during the callback.
    char message[256];
    {
        std::lock_guard lock(c.events);
        code = c.last_disconnect_code;
        copy_text(message, c.last_disconnect_message);
    }
    deliver_code(&DiscordEventCallbacks::disconnected, code, message);
}

bool is_application_id(const char* text) noexcept {
    // Null or empty text fails, and so does any byte other than an ASCII digit. Example: "1234"
    // passes, "12/x" fails.
    if (text == nullptr || *text == '\0') {
        return false;
    }
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') {
            return false;
        }
    }
    return true;
}

void write_registration(const std::filesystem::path& home, const char* application_id, const char* command) {
    // A null command is reported on stderr only.
    if (command == nullptr) {
        std::fputs("No bundle id found\n", stderr);
        return;
    }
    // The id names the file: anything but a decimal id could lead the path elsewhere.
    if (!is_application_id(application_id)) {
        logging::warning() << "Discord: Refusing to register an invalid application id";
        return;
    }
    const auto folder = home / "Library" / "Application Support" / "discord" / "games";
    std::error_code error;
    // Errors are ignored here; if the folder is still missing, the stream below fails to open and
    // nothing is written.
    std::filesystem::create_directories(folder, error);

    rapidjson::StringBuffer escaped;
    rapidjson::Writer<rapidjson::StringBuffer> writer(escaped);
    // The writer quotes and escapes the command, so quotes or backslashes in it still give valid
    // JSON.
    writer.String(command);
    // trunc replaces any earlier registration for the same id.
    std::ofstream file(folder / (std::string(application_id) + ".json"), std::ios::binary | std::ios::trunc);
    file << "{\"command\": " << escaped.GetString() << "}";
}

} // namespace

namespace discord {

void set_ipc_options(IpcOptions options) {
    auto& c = client();
    std::lock_guard lock(c.lifecycle);
    // Options may change only while stopped, because the I/O thread uses the backoff without a
    // lock.
    if (c.connection.load() != nullptr) {
        throw std::logic_error("the Discord IPC client is running");
    }
    c.backoff =
        ReconnectBackoff(options.min_reconnect_delay, options.max_reconnect_delay, options.reconnect_seed);
    // The zero time point makes the first pass connect at once.
    c.next_connect = {};
    c.options = std::move(options);
}

IpcOptions ipc_options() {
    auto& c = client();
    std::lock_guard lock(c.lifecycle);
    return c.options;
}

} // namespace discord

void Discord_Initialize(const char* application_id, const DiscordEventCallbacks* handlers, int auto_register,
                        const char* optional_steam_id) {
    auto& c = client();
    // Serialises the call with Discord_Shutdown and set_ipc_options.
    std::lock_guard lifecycle(c.lifecycle);

    // Registration happens on every call, even while the client already runs.
    if (auto_register != 0) {
        if (optional_steam_id != nullptr && optional_steam_id[0] != '\0') {
            const std::string command = std::string("steam://rungameid/") + optional_steam_id;
            // write_registration is called directly because the lifecycle lock is held, and
            // Discord_Register would lock it again through ipc_options.
            write_registration(c.options.home_directory, application_id, command.c_str());
        } else {
            write_registration(c.options.home_directory, application_id, nullptr);
        }
    }

    {
        std::lock_guard lock(c.callbacks);
        c.queued_handlers = handlers != nullptr ? *handlers : DiscordEventCallbacks{};
        // Active handlers are cleared, so nothing is delivered or subscribed until on_connect
        // applies the queued ones.
        c.handlers = {};
    }

    // A call while the client is running only replaces the queued handlers.
    if (c.connection.load() != nullptr) {
        return;
    }

    RpcConnection* connection = RpcConnection::Create(application_id);
    connection->base()->set_search(c.options.environment, c.options.fallback_directory);
    connection->set_callbacks(on_connect, on_disconnect);
    c.poll_interval = c.options.poll_interval;
    c.handshake_timeout = c.options.handshake_timeout;
    {
        std::lock_guard lock(c.io);
        c.io_woken = false;
    }
    // The release store publishes the connection only after its search and callbacks are set, for
    // readers that load with acquire.
    c.connection.store(connection, std::memory_order_release);

    // Each new connection starts as unanswered, with no refusal logged.
    c.handshake_answered = false;
    c.logged_refusal.reset();
    try {
        auto thread = std::make_unique<IoThread>();
        start_io_thread(*thread);
        c.io_thread = std::move(thread);
    } catch (const std::exception& e) {
        logging::error() << "Discord: Cannot start the IPC thread: " << e.what();
        // A thread that fails to start is undone, so the client stays stopped and a later call can
        // try again.
        c.connection.store(nullptr, std::memory_order_release);
        connection->set_callbacks(nullptr, nullptr);
        RpcConnection::Destroy(connection);
    }
}

void Discord_Shutdown() {
    auto& c = client();
    std::lock_guard lifecycle(c.lifecycle);
    RpcConnection* connection = c.connection.load();
    if (connection == nullptr) {
        return;
    }

    {
        std::lock_guard lock(c.callbacks);
        // Handlers are cleared first, so Discord_RunCallbacks calls made meanwhile deliver
        // nothing.
        c.handlers = {};
    }
    {
        std::lock_guard lock(c.presence);
        // The pending presence is dropped and is not sent on a later start unless it is updated
        // again.
        c.queued_presence.length = 0;
        c.presence_waiting = false;
    }
    if (c.io_thread) {
        c.io_thread->keep_running = false;
        // The wake makes the thread see keep_running false without waiting out its timeout.
        wake_io_thread();
        ::pthread_join(c.io_thread->thread, nullptr);
        c.io_thread.reset();
    }
    // Only now that the I/O thread is gone may its callbacks change; closing reports nothing.
    connection->set_callbacks(nullptr, nullptr);
    c.connection.store(nullptr, std::memory_order_release);
    RpcConnection::Destroy(connection);

    // Events that nobody collected belong to the connection just closed; delivered later they would
    // reach the next connection's callbacks as if they were its own.
    c.was_just_connected = false;
    c.was_just_disconnected = false;
    c.got_error = false;
    c.was_join_game = false;
    c.was_spectate_game = false;
    // Join requests share the same fate under their own lock.
    std::lock_guard lock(c.join_requests);
    c.requests.clear();
}

void Discord_RunCallbacks() {
    auto& c = client();
    // The connection object lives for the whole program, so a pointer read here stays usable even
    // if Discord_Shutdown runs meanwhile; its state is atomic.
    const RpcConnection* connection = c.connection.load(std::memory_order_acquire);
    if (connection == nullptr) {
        return;
    }

    // When the connection is open again, the old disconnect is delivered first, so handlers see
    // disconnect before ready. When it is still closed, the disconnect comes last, after the
    // events that arrived before it.
    const bool was_disconnected = c.was_just_disconnected.exchange(false);
    const bool is_connected = connection->IsOpen();

    if (is_connected && was_disconnected) {
        deliver_disconnected();
    }

    if (c.was_just_connected.exchange(false)) {
        UserRecord user;
        {
            std::lock_guard lock(c.events);
            user = c.connected_user;
        }
        deliver_user(&DiscordEventCallbacks::ready, user);
    }

    if (c.got_error.exchange(false)) {
        int code = 0;
        char message[256];
        {
            std::lock_guard lock(c.events);
            code = c.last_error_code;
            copy_text(message, c.last_error_message);
        }
        deliver_code(&DiscordEventCallbacks::errored, code, message);
    }

    if (c.was_join_game.exchange(false)) {
        char secret[256];
        {
            std::lock_guard lock(c.events);
            copy_text(secret, c.join_secret);
        }
        deliver_secret(&DiscordEventCallbacks::join_game, secret);
    }

    if (c.was_spectate_game.exchange(false)) {
        char secret[256];
        {
            std::lock_guard lock(c.events);
            copy_text(secret, c.spectate_secret);
        }
        deliver_secret(&DiscordEventCallbacks::spectate_game, secret);
    }

    // Delivers every waiting join request, one at a time, outside the lock.
    for (;;) {
        UserRecord user;
        {
            std::lock_guard lock(c.join_requests);
            auto* oldest = c.requests.oldest();
            if (oldest == nullptr) {
                break;
            }
            user = *oldest;
            c.requests.pop();
        }
        deliver_user(&DiscordEventCallbacks::join_request, user);
    }

    if (!is_connected && was_disconnected) {
        deliver_disconnected();
    }
}

void Discord_UpdatePresence(const DiscordRichPresence* presence) {
    auto& c = client();
    {
        std::lock_guard lock(c.presence);
        // The process id is taken here, not when the client starts: a clear written before the
        // first start goes out with it too.
        c.queued_presence.length = discord::JsonWriteRichPresenceObj(
            c.queued_presence.buffer, max_message_size, next_nonce(), discord::GetProcessId(), presence);
        // Only the newest presence is kept; an unsent older one is overwritten.
        c.presence_waiting = true;
    }
    wake_io_thread();
}

void Discord_ClearPresence() {
    Discord_UpdatePresence(nullptr);
}

void Discord_Respond(const char* user_id, int reply) {
    // Replies are dropped while disconnected, and also when the command queue is full.
    if (!Discord_Connected()) {
        return;
    }
    queue_command([&](char* buffer, std::size_t capacity) {
        return discord::JsonWriteJoinReply(buffer, capacity, user_id, reply, next_nonce());
    });
}

void Discord_UpdateHandlers(const DiscordEventCallbacks* handlers) {
    auto& c = client();
    // Up to 3 subscription changes are collected under the lock and queued after it is released,
    // since send_queue is a leaf lock.
    struct Subscription {
        const char* event;
        bool subscribe;
    };
    Subscription changes[3];
    std::size_t change_count = 0;
    {
        std::lock_guard lock(c.callbacks);
        // Null clears every handler without queuing unsubscribes.
        if (handlers == nullptr) {
            c.handlers = {};
            return;
        }
        const auto check = [&](bool was_set, bool is_set, const char* event) {
            if (was_set != is_set) {
                changes[change_count++] = {event, is_set};
            }
        };
        // Example: join_game unset before and set now queues a subscribe to ACTIVITY_JOIN; set in
        // both queues nothing.
        check(c.handlers.join_game != nullptr, handlers->join_game != nullptr, "ACTIVITY_JOIN");
        check(c.handlers.spectate_game != nullptr, handlers->spectate_game != nullptr, "ACTIVITY_SPECTATE");
        check(c.handlers.join_request != nullptr, handlers->join_request != nullptr, "ACTIVITY_JOIN_REQUEST");
        c.handlers = *handlers;
    }
    for (std::size_t i = 0; i < change_count; ++i) {
        const auto& change = changes[i];
        // The lambda runs inside queue_command, so capturing `change` by reference is enough.
        queue_command([&](char* buffer, std::size_t capacity) {
            return change.subscribe
                       ? discord::JsonWriteSubscribeCommand(buffer, capacity, next_nonce(), change.event)
                       : discord::JsonWriteUnsubscribeCommand(buffer, capacity, next_nonce(), change.event);
        });
    }
}

bool Discord_Connected() {
    const RpcConnection* connection = client().connection.load(std::memory_order_acquire);
    return connection != nullptr && connection->IsOpen();
}

void Discord_Register(const char* application_id, const char* command) {
    // ipc_options takes the lifecycle lock, so this must not run while that lock is held.
    write_registration(discord::ipc_options().home_directory, application_id, command);
}

void Discord_RegisterSteamGame(const char* application_id, const char* steam_id) {
    // A null Steam id writes nothing and reports nothing.
    if (steam_id == nullptr) {
        return;
    }
    const std::string command = std::string("steam://rungameid/") + steam_id;
    Discord_Register(application_id, command.c_str());
}
