// What a Discord client sends on the IPC socket, from the answer to the handshake on: the input is
// written into a real unix socket whose other end the real connection reads, on a thread with the
// I/O thread's stack.

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "discord/base_connection.h"
#include "discord/ipc_options.h"
#include "discord/json_document.h"
#include "discord/rpc_connection.h"
#include "fuzz_support.h"

namespace {

// A listening socket named as Discord's, in a folder of its own, and the connection that finds it.
struct Peer {
    std::string folder;
    int listener = -1;
    discord::BaseConnection base;
    discord::RpcConnection rpc{&base};
};

Peer* peer = nullptr;

// One thread with the I/O thread's stack, kept for every input: a thread per input spends most of
// the time making and unmapping its stack.
class Reader {
public:
    Reader() {
        pthread_attr_t attributes;
        ::pthread_attr_init(&attributes);
        ::pthread_attr_setstacksize(&attributes, discord::io_thread_stack_size);
        pthread_t thread;
        const int error = ::pthread_create(
            &thread, &attributes,
            [](void* self) -> void* {
                static_cast<Reader*>(self)->serve();
                return nullptr;
            },
            this);
        ::pthread_attr_destroy(&attributes);
        fuzz::require(error == 0, "a thread to read on");
        ::pthread_detach(thread);
    }

    // Runs `work` on the thread and waits for it.
    void run(std::function<void()> work) {
        std::unique_lock lock(m_mutex);
        m_work = std::move(work);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_work; });
    }

private:
    [[noreturn]] void serve() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return static_cast<bool>(m_work); });
            m_work();
            m_work = nullptr;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> m_work;
};

Reader* reader = nullptr;

void remove_folder() {
    std::error_code error;
    std::filesystem::remove_all(peer->folder, error);
}

// What the client does with a message: the lookups of its event handling.
void look_at(const discord::JsonDocument& message) {
    discord::get_string(message, "cmd");
    discord::get_string(message, "evt");
    discord::get_string(message, "nonce");
    if (const auto* data = discord::get_object(message, "data")) {
        discord::get_int(*data, "code");
        discord::get_string(*data, "message");
        discord::get_string(*data, "secret");
        if (const auto* user = discord::get_object(*data, "user")) {
            discord::get_string(*user, "id");
            discord::get_string(*user, "username");
            discord::get_string(*user, "discriminator");
            discord::get_string(*user, "avatar");
        }
    }
}

void exchange(const std::uint8_t* data, std::size_t size) {
    auto& rpc = peer->rpc;
    rpc.Open();
    fuzz::require(rpc.state() == discord::RpcConnection::State::SentHandshake, "the handshake is sent");
    const int server = ::accept4(peer->listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    fuzz::require(server >= 0, "the connection is accepted");

    std::size_t sent = 0;
    bool ended = false;
    char discard[4096];
    for (int round = 0; round < 100000 && rpc.state() != discord::RpcConnection::State::Disconnected;
         ++round) {
        if (sent < size) {
            const auto written = ::send(server, data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (written > 0) {
                sent += static_cast<std::size_t>(written);
            }
        } else if (!ended) {
            ::shutdown(server, SHUT_WR);
            ended = true;
        }
        if (rpc.state() == discord::RpcConnection::State::SentHandshake) {
            rpc.Open();
        } else {
            discord::JsonDocument message;
            while (rpc.Read(message)) {
                look_at(message);
            }
        }
        // The handshake and the answers to pings.
        while (::recv(server, discard, sizeof discard, MSG_DONTWAIT) > 0) {
        }
    }
    rpc.Close();
    ::close(server);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_log();
    peer = new Peer;
    char folder[] = "/tmp/corvala-fuzz-discord-XXXXXX";
    fuzz::require(::mkdtemp(folder) != nullptr, "a folder for the socket");
    peer->folder = folder;
    std::atexit(remove_folder);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = peer->folder + "/discord-ipc-0";
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    peer->listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    fuzz::require(peer->listener >= 0 &&
                      ::bind(peer->listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
                          0 &&
                      ::listen(peer->listener, 4) == 0,
                  "a socket to listen on");
    peer->base.set_search(
        [folder = peer->folder](const std::string& name) -> std::optional<std::string> {
            return name == "XDG_RUNTIME_DIR" ? std::optional(folder) : std::nullopt;
        },
        "/nonexistent");
    peer->rpc.set_application_id("1234");
    reader = new Reader;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    reader->run([&] { exchange(data, size); });
    return 0;
}
