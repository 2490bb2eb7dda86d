// From a real media player to a pipeline consumer: mpv with its MPRIS plugin on a private session bus
// plays a generated, tagged audio file; the adapter origin reports it, its pause, its seek and its end
// through a pipeline.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <gmock/gmock.h>

#include "definitions/origins/mediaremote/media_remote_adapter_origin.h"
#include "platform/pipe.h"
#include "platform/task.h"
#include "platform/workspace.h"
#include "support/child_process.h"
#include "support/mpv.h"
#include "support/pipeline/harness.h"
#include "support/temp_dir.h"
#include "support/wait.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

using test::find_program;

// A child process whose standard output and error are collected; terminated when it goes.
class Child {
public:
    // Builds the child's environment from this process's own variables, overlaid by the given
    // ones. It then launches the program with its standard output and error each on a pipe, whose
    // chunks are collected into text.
    Child(const std::filesystem::path& program, std::vector<std::string> arguments,
          const std::map<std::string, std::string>& environment = {}) {
        std::map<std::string, std::string> variables;
        // Entries without an '=' are skipped; when a name appears twice, the later entry wins.
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text(*entry);
            if (const auto equals = text.find('='); equals != std::string::npos) {
                variables[text.substr(0, equals)] = text.substr(equals + 1);
            }
        }
        // A given variable replaces an inherited one of the same name.
        for (const auto& [name, value] : environment) {
            variables[name] = value;
        }
        // Erased after the overlay, so this variable reaches the child neither from this process
        // nor from the given map.
        variables.erase("CORVALA_ADAPTER_FEED");
        m_task.set_launch_path(program);
        m_task.set_arguments(std::move(arguments));
        m_task.set_environment(variables);
        // One handler serves both pipes. It tells them apart by comparing the captured pipe
        // pointer with &m_output, and appends under the mutex so that output() and errors() can
        // read while chunks arrive.
        for (auto* pipe : {&m_output, &m_errors}) {
            *pipe = platform::Pipe::create();
            (*pipe)->set_readability_handler([this, pipe](const platform::Pipe::Chunk& chunk) {
                std::lock_guard lock(m_mutex);
                (pipe == &m_output ? m_output_text : m_error_text).append(chunk.begin(), chunk.end());
            });
        }
        // The pipes are attached before launch, so no early output is missed.
        m_task.set_standard_output(m_output);
        m_task.set_standard_error(m_errors);
        m_task.launch();
    }
    // Terminates and waits up to ten seconds before closing the pipes, so a child still running
    // when its scope ends does not linger.
    ~Child() {
        m_task.terminate();
        m_task.wait_until_exit(10s);
        m_output->close();
        m_errors->close();
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    std::string output() const {
        std::lock_guard lock(m_mutex);
        return m_output_text;
    }
    std::string errors() const {
        std::lock_guard lock(m_mutex);
        return m_error_text;
    }
    // Gives no value when the process has not ended within the timeout, and otherwise its
    // termination status.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = test::default_timeout) const {
        if (!m_task.wait_until_exit(timeout)) {
            return std::nullopt;
        }
        return m_task.termination_status();
    }

private:
    // Before the pipes: they go first, and letting go of a pipe waits for its handler.
    mutable std::mutex m_mutex;
    std::string m_output_text;
    std::string m_error_text;
    platform::Task m_task;
    std::shared_ptr<platform::Pipe> m_output;
    std::shared_ptr<platform::Pipe> m_errors;
};

// Skipped when mpv or its MPRIS plugin is absent. A missing ffmpeg or dbus-daemon is a failure
// instead, since the test needs them only to stage its fixture.
TEST(AdapterEndToEnd, ARealPlayersTrackPauseSeekAndQuitReachTheConsumer) {
    const auto mpv = find_program("mpv");
    const auto plugin = test::find_mpris_plugin();
    if (!mpv || !plugin) {
        GTEST_SKIP() << "mpv or its MPRIS plugin (Debian packages mpv, mpv-mpris) is not installed";
    }
    const auto ffmpeg = find_program("ffmpeg");
    const auto dbus_daemon = find_program("dbus-daemon");
    ASSERT_TRUE(ffmpeg && dbus_daemon)
        << "ffmpeg and dbus-daemon are needed (scripts/install-deps.sh --tests)";

    test::TempDir dir;
    const auto track = dir / "tone.flac";
    const auto ipc_socket = dir / "mpv.sock";
    {
        // Encodes a 20-second 440 Hz sine as FLAC, tagged with a non-ASCII title. The block's end
        // destroys the Child once the encoder has exited.
        Child encoder(*ffmpeg, {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                "sine=frequency=440:duration=20", "-metadata", "title=Tëst Tone", "-metadata",
                                "artist=Corvala Tests", "-metadata", "album=Loopback Sessions", "-c:a",
                                "flac", "-y", track.string()});
        // A timeout gives no value, which is not 0, so an encoder that hangs fails here as well.
        ASSERT_EQ(encoder.wait_exit(60s), 0) << encoder.errors();
    }

    // A private session bus listening in the temporary directory; --print-address writes its
    // address and a newline to standard output.
    Child bus(*dbus_daemon, {"--session", "--nofork", "--nopidfile",
                             "--address=unix:path=" + (dir / "bus").string(), "--print-address"});
    // Waits for a whole line, since the address is the text before the first newline.
    ASSERT_TRUE(test::wait_until([&] { return bus.output().find('\n') != std::string::npos; }))
        << bus.errors();
    const auto address = bus.output().substr(0, bus.output().find('\n'));
    // Undone at the end of the test by following no bus.
    ASSERT_TRUE(platform::Workspace::shared().follow_session_bus(address));

    test::pipeline::Harness h;
    const auto consumer = h.add_consumer(test::pipeline::TestConsumers::First);
    std::mutex view_mutex;
    // Each media view's size, recorded under its own mutex because the callback and the checks
    // below may run on different threads; a last size of 0 means the view is empty.
    std::vector<std::size_t> view_sizes;
    h.pipeline->set_media_view_callback([&](const pipeline::MediaView& view) {
        std::lock_guard lock(view_mutex);
        view_sizes.push_back(view.size());
    });
    definitions::origins::mediaremote::detail::AdapterReaderOptions options;
    // The adapter talks to the private bus, and the feed variable is given no value.
    options.environment = {{"DBUS_SESSION_BUS_ADDRESS", address}, {"CORVALA_ADAPTER_FEED", std::nullopt}};
    h.pipeline->add_media_origin(
        std::make_shared<definitions::origins::mediaremote::MediaRemoteAdapterOrigin>(options));
    h.pipeline->active(true);

    // --ao=null needs no sound device, and the IPC socket takes the commands that pause, seek and
    // quit below.
    Child player(*mpv,
                 {"--no-config", "--script=" + plugin->string(), "--no-video", "--ao=null", "--no-terminal",
                  "--input-ipc-server=" + ipc_socket.string(), track.string()},
                 {{"DBUS_SESSION_BUS_ADDRESS", address}});

    // Only the last media the consumer received is tested, so an earlier state that matched does
    // not count.
    const auto received = [&](const std::function<bool(const Media&)>& predicate) {
        return test::wait_until([&] {
            const auto media = consumer->received();
            return !media.empty() && predicate(*media.back());
        });
    };
    ASSERT_TRUE(received([](const Media& media) {
        return media.metadata.title == "Tëst Tone" && media.playback.playing && media.playback.duration > 0;
    })) << player.errors();
    const auto playing = consumer->received().back();
    EXPECT_EQ(playing->player().identifier.id, "io.mpv");
    EXPECT_EQ(playing->metadata.artist, "Corvala Tests");
    EXPECT_EQ(playing->metadata.album, "Loopback Sessions");
    // Durations are in milliseconds: the 20-second tone gives 20000, within 100.
    EXPECT_NEAR(static_cast<double>(playing->playback.duration), 20000.0, 100.0);
    EXPECT_LT(playing->playback.current_position(), 15000);
    EXPECT_TRUE(platform::Workspace::shared().is_running("io.mpv"));

    // mpv creates the socket itself, and commands sent before it exists would fail.
    ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(ipc_socket); }));
    ASSERT_TRUE(test::mpv_succeeds(ipc_socket, {"set_property", "pause", true}));
    EXPECT_TRUE(received([](const Media& media) { return !media.playback.playing; }));

    // An absolute seek to 10 s while paused; the consumer must then see 10000 ms, give or take
    // 1000, and still not playing.
    ASSERT_TRUE(test::mpv_succeeds(ipc_socket, {"seek", 10, "absolute"}));
    EXPECT_TRUE(received([](const Media& media) {
        return !media.playback.playing && std::abs(media.playback.current_position() - 10000) <= 1000;
    })) << consumer->received().back()->playback.current_position();

    // The player quits: its application terminates, and with it the media.
    ASSERT_TRUE(test::mpv_succeeds(ipc_socket, {"quit"}));
    EXPECT_EQ(player.wait_exit(), 0);
    // The media view empties once the player's application has gone.
    EXPECT_TRUE(test::wait_until([&] {
        std::lock_guard lock(view_mutex);
        return !view_sizes.empty() && view_sizes.back() == 0;
    }));
    EXPECT_FALSE(platform::Workspace::shared().is_running("io.mpv"));

    h.pipeline.reset(); // stops the adapter
    // The workspace is shared, so it goes back to following no bus before this test's private bus
    // ends.
    platform::Workspace::shared().follow_session_bus(std::nullopt);
}

} // namespace
