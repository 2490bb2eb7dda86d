// The now-playing adapter script driven through its test feed (a FIFO of MPRIS-shaped player
// events) instead of the session bus.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>

#include <gtest/gtest.h>

#include "adapter_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace {

using adapter_test::ChildProcess;
using nlohmann::json;

// One adapter reading a FIFO that the test writes.
class FeedAdapter {
public:
    // With an `output` path, the adapter writes there instead of to the test.
    explicit FeedAdapter(const std::vector<std::string>& options = {"--micros", "--debounce=100"},
                         const std::filesystem::path& output = {})
        : m_feed(m_dir / "feed") {
        // The feed is a named pipe inside the test's temporary directory, readable and writable
        // only by the test's user.
        if (::mkfifo(m_feed.c_str(), 0600) != 0) {
            throw std::runtime_error("mkfifo failed");
        }
        auto command = adapter_test::adapter_command(options);
        // The adapter finds its feed through CORVALA_ADAPTER_FEED; the session bus address is
        // given as nullopt, the same form the no_bus case below uses for a missing bus.
        std::map<std::string, std::optional<std::string>> environment{
            {"CORVALA_ADAPTER_FEED", m_feed.string()}, {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
        if (!output.empty()) {
            // The shell redirects stdout to $ADAPTER_OUTPUT and then execs the adapter, so the
            // adapter itself becomes the child process; the trailing "sh" fills $0, leaving "$@"
            // as exactly the original command.
            command.insert(command.begin(), {"/bin/sh", "-c", "exec \"$@\" >\"$ADAPTER_OUTPUT\"", "sh"});
            environment["ADAPTER_OUTPUT"] = output.string();
        }
        m_process = std::make_unique<ChildProcess>(command, environment);
        // Opening the writing end without a reader fails at once; the adapter opens its end first.
        test::wait_until([&] {
            // A nonblocking open for writing fails (ENXIO) until a reader has the FIFO open, so it
            // is retried; the loop also stops once the adapter has exited, so a crash does not
            // wait out the timeout.
            m_writer = ::open(m_feed.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return m_writer >= 0 || !m_process->running();
        });
        // Once open, the descriptor is made blocking again, so writes wait for room in the pipe
        // instead of failing when it is full.
        if (m_writer >= 0) {
            ::fcntl(m_writer, F_SETFL, ::fcntl(m_writer, F_GETFL) & ~O_NONBLOCK);
        } else {
            ADD_FAILURE() << "the adapter never opened its feed: " << m_process->err_text();
        }
    }
    // The body runs before any member is destroyed, so the feed is closed first, then the
    // ChildProcess and the temporary directory go in reverse order of declaration.
    ~FeedAdapter() {
        if (m_writer >= 0) {
            ::close(m_writer);
        }
    }

    // A blocking write to a pipe may still transfer fewer bytes than asked, hence the loop; the
    // failing ASSERT_GT returns from write and leaves the rest unsent.
    void write(const std::string& text) {
        std::size_t offset = 0;
        while (offset < text.size()) {
            const auto written = ::write(m_writer, text.data() + offset, text.size() - offset);
            ASSERT_GT(written, 0) << "the feed cannot be written";
            offset += static_cast<std::size_t>(written);
        }
    }
    // Each event is one JSON object on its own line.
    void send(const json& event) { write(event.dump() + "\n"); }

    // Index 0 is the first line the adapter wrote to stdout; each line is parsed as an object with
    // type, diff and payload.
    json line(std::size_t index) const { return json::parse(m_process->out_line(index)); }
    json payload(std::size_t index) const { return line(index)["payload"]; }
    ChildProcess& process() { return *m_process; }
    const test::TempDir& dir() const { return m_dir; }

private:
    // Declared first so it is constructed before m_feed, whose initializer reads m_dir.
    test::TempDir m_dir;
    std::filesystem::path m_feed;
    std::unique_ptr<ChildProcess> m_process;
    // Stays -1 unless the constructor's open succeeds; the destructor closes only a valid
    // descriptor.
    int m_writer = -1;
};

// A feed event for a playing player whose metadata is the title plus any extra keys; an extra
// xesam:title would replace the title, since update overwrites.
json playing(const std::string& player, const std::string& title, json extra = json::object()) {
    json metadata = {{"xesam:title", title}};
    metadata.update(extra);
    return {{"player", player}, {"status", "Playing"}, {"metadata", metadata}};
}

std::string file_url(const std::filesystem::path& path) {
    std::string url = "file://";
    for (const char c : path.string()) {
        url += c == ' ' ? std::string("%20") : std::string(1, c);
    }
    return url;
}

// Returns exactly size bytes: the fixed header, then bytes counting 0, 1, 2 and so on modulo 256;
// resize also trims below the header's eight bytes, so png_bytes(0) is empty.
std::string png_bytes(std::size_t size) {
    std::string bytes = "\x89PNG\r\n\x1A\n";
    for (std::size_t i = 0; bytes.size() < size; ++i) {
        bytes += static_cast<char>(i % 256);
    }
    bytes.resize(size);
    return bytes;
}

// Encodes through Qt to compare with the base64 artworkData the adapter sends.
std::string base64(const std::string& bytes) {
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64().toStdString();
}

// The first line for a player is a full payload; later lines are diffs holding only what changed.
// mpris:length 180000000 passes through as durationMicros, and the artist list is joined with ",
// ".
TEST(AdapterFeed, FullPayloadFirstThenDiffsOfWhatChanged) {
    FeedAdapter adapter;
    const json metadata = {{"xesam:title", "First"},
                           {"xesam:artist", {"Ann", "Bo"}},
                           {"xesam:album", "Album"},
                           {"mpris:length", 180000000}};
    const auto before = adapter_test::epoch_micros();
    adapter.send(
        {{"player", "spotify"}, {"status", "Playing"}, {"metadata", metadata}, {"position", 1000000}});

    const auto first = adapter.line(0);
    const auto after = adapter_test::epoch_micros();
    EXPECT_EQ(first["type"], "data");
    EXPECT_EQ(first["diff"], false);
    auto payload = first["payload"];
    // The timestamp must fall between the clock readings taken around the event; it is then erased
    // so the rest compares exactly.
    const std::int64_t started = payload["timestampEpochMicros"];
    EXPECT_GE(started, before);
    EXPECT_LE(started, after);
    payload.erase("timestampEpochMicros");
    EXPECT_EQ(payload, json({{"bundleIdentifier", "com.spotify.client"},
                             {"playing", true},
                             {"title", "First"},
                             {"artist", "Ann, Bo"},
                             {"album", "Album"},
                             {"durationMicros", 180000000},
                             {"elapsedTimeMicros", 1000000}}));

    // Pausing freezes the position where playback had got to.
    adapter.send({{"player", "spotify"}, {"status", "Paused"}});
    const auto paused = adapter.line(1);
    EXPECT_EQ(paused["diff"], true);
    // Three keys: playing, elapsedTimeMicros and timestampEpochMicros.
    ASSERT_EQ(paused["payload"].size(), 3u) << paused;
    EXPECT_EQ(paused["payload"]["playing"], false);
    const std::int64_t paused_at = paused["payload"]["timestampEpochMicros"];
    // The frozen position is the reported 1000000 plus the time since the first timestamp: a pause
    // 2.5 s later gives elapsedTimeMicros 3500000.
    EXPECT_EQ(paused["payload"]["elapsedTimeMicros"].get<std::int64_t>(), 1000000 + (paused_at - started));

    adapter.send({{"player", "spotify"}, {"seeked", 60000000}});
    const auto seeked = adapter.payload(2);
    // Two keys, the new position and its timestamp; playing has not changed, so it is not
    // repeated.
    EXPECT_EQ(seeked.size(), 2u) << seeked;
    EXPECT_EQ(seeked["elapsedTimeMicros"], 60000000);
    EXPECT_TRUE(seeked.contains("timestampEpochMicros"));

    auto retitled = metadata;
    retitled["xesam:title"] = "Second";
    adapter.send({{"player", "spotify"}, {"metadata", retitled}});
    // Only the title changed, so the diff holds just the title and carries no timestamp.
    EXPECT_EQ(adapter.line(3), json({{"type", "data"}, {"diff", true}, {"payload", {{"title", "Second"}}}}));

    // A diff cannot remove a value, so losing the album takes a full payload.
    retitled.erase("xesam:album");
    adapter.send({{"player", "spotify"}, {"metadata", retitled}});
    // The full payload keeps state built up from earlier events: still paused and still at the
    // seeked 60000000.
    const auto full = adapter.line(4);
    EXPECT_EQ(full["diff"], false);
    EXPECT_FALSE(full["payload"].contains("album"));
    EXPECT_EQ(full["payload"]["title"], "Second");
    EXPECT_EQ(full["payload"]["playing"], false);
    EXPECT_EQ(full["payload"]["elapsedTimeMicros"], 60000000);
}

// Without --micros, times are seconds as numbers (90500000 µs is 90.5, 1500000 µs is 1.5), and the
// timestamp is UTC text with milliseconds ending in Z.
TEST(AdapterFeed, WithoutMicrosTimesAreSecondsAndTheTimestampIsUtcText) {
    FeedAdapter adapter({"--debounce=0"});
    auto event = playing("vlc", "Seconds", {{"mpris:length", 90500000}});
    event["position"] = 1500000;
    adapter.send(event);

    const auto payload = adapter.payload(0);
    EXPECT_EQ(payload["duration"], 90.5);
    EXPECT_EQ(payload["elapsedTime"], 1.5);
    ASSERT_TRUE(payload["timestamp"].is_string()) << payload;
    EXPECT_TRUE(std::regex_match(payload["timestamp"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
        << payload;
    for (const char* key : {"durationMicros", "elapsedTimeMicros", "timestampEpochMicros"}) {
        EXPECT_FALSE(payload.contains(key)) << key;
    }
}

// Three events written together under --debounce=300 give one line, at least 300 ms later,
// describing the state after all three: title Two, paused.
TEST(AdapterFeed, DebounceWritesTheSettledStateOnceTheStateKeepsStill) {
    FeedAdapter adapter({"--micros", "--debounce=300"});
    const auto written = std::chrono::steady_clock::now();
    adapter.write(playing("spotify", "One").dump() + "\n" + playing("spotify", "Two").dump() + "\n" +
                  json({{"player", "spotify"}, {"status", "Paused"}}).dump() + "\n");

    const auto settled = adapter.line(0);
    EXPECT_GE(std::chrono::steady_clock::now() - written, std::chrono::milliseconds(300));
    EXPECT_EQ(settled["diff"], false);
    EXPECT_EQ(settled["payload"]["title"], "Two");
    EXPECT_EQ(settled["payload"]["playing"], false);

    // The next line is the next change: the burst above made exactly one.
    adapter.send({{"player", "spotify"}, {"status", "Playing"}});
    // A diff holding only playing shows that the first line already had the final state of the
    // burst.
    EXPECT_EQ(adapter.payload(1), json({{"playing", true}}));

    // Without debounce each change is a line of its own.
    FeedAdapter eager({"--micros", "--debounce=0"});
    eager.write(playing("spotify", "One").dump() + "\n" + playing("spotify", "Two").dump() + "\n");
    EXPECT_EQ(eager.payload(0)["title"], "One");
    // With --debounce=0, One comes as a full payload and Two as a diff holding only the title.
    EXPECT_EQ(eager.payload(1), json({{"title", "Two"}}));
}

// Each case sends the file's name as the title and expects no line within 300 ms. It then sends a
// tagged title for the same URL, which must land at the same line index, so the name never became
// a line. The cases cover escaped names, names with and without an extension, a query string,
// trailing slashes and a non-file URL whose whole text is the title.
TEST(AdapterFeed, ATitleThatIsOnlyTheFilesNameWaitsForTheTaggedTitle) {
    // What players report until they have read a file's tags: its name, with or without the
    // extension, as its escaped URL has it.
    struct Case {
        std::string url;
        std::string name;
    };
    const std::vector<Case> cases{
        {"file:///music/t3.ogg", "t3.ogg"},
        {"file:///music/t3.ogg", "t3.ogg"}, // the same file started again
        {"file:///music/My%20Song.flac", "My Song"},
        {"file:///music/%C3%A9t%C3%A9.mp3", "été.mp3"},
        {"http://127.0.0.1:9/radio/stream.mp3?session=1", "stream"},
        {"http://127.0.0.1:9/radio/live//", "live"},
        {"cdda:track1", "cdda:track1"},
    };
    FeedAdapter adapter({"--micros", "--debounce=0"});
    std::size_t line = 0;
    for (const auto& c : cases) {
        adapter.send(playing("mpv", c.name, {{"xesam:url", c.url}}));
        EXPECT_FALSE(adapter.process().wait_for_out_lines(line + 1, std::chrono::milliseconds(300)))
            << c.url << ": the file's name was written";
        const auto title = "Tagged " + std::to_string(line);
        adapter.send(playing("mpv", title, {{"xesam:url", c.url}}));
        EXPECT_EQ(adapter.payload(line)["title"], title) << c.url;
        ++line;
    }

    // A file without tags shows its name, a moment later.
    const auto sent = std::chrono::steady_clock::now();
    adapter.send(playing("mpv", "untagged.wav", {{"xesam:url", "file:///music/untagged.wav"}}));
    EXPECT_EQ(adapter.payload(line)["title"], "untagged.wav");
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(5));
}

TEST(AdapterFeed, AUrlOfManySlashesDoesNotHoldUpTheAdapter) {
    // Any player on the session bus can publish such a URL; the file-name check reads it on every
    // change. Close to the longest feed line there is.
    const std::string url = "file://" + std::string(1000000, '/') + "a";
    FeedAdapter adapter({"--micros", "--debounce=0"});
    adapter.send(playing("mpv", "Long address", {{"xesam:url", url}}));
    EXPECT_EQ(adapter.payload(0)["title"], "Long address");
}

// Artwork is sent only for regular local files of at most 512 KiB whose contents are an image,
// with a matching MIME type. The refused cases are a FIFO, a directory, a device, an oversized
// file, a non-image file, an empty file and a missing file. Another host, http and a relative
// file: URL are refused too.
TEST(AdapterFeed, ArtworkIsReadOnlyFromSmallLocalImageFiles) {
    FeedAdapter adapter({"--micros", "--debounce=0"});
    const auto& dir = adapter.dir();
    const auto png = png_bytes(300);
    // Exactly 512 * 1024 bytes is accepted and one byte more is refused, so the limit is
    // inclusive.
    const auto largest = png_bytes(512 * 1024);
    const auto jpeg = std::string("\xFF\xD8\xFF\xE0") + std::string(100, '\x01');
    const auto png_path = dir.write("cover art.png", png);
    dir.write("largest.png", largest);
    dir.write("cover.jpg", jpeg);
    dir.write("too large.png", png_bytes(512 * 1024 + 1));
    dir.write("notes.png", "just some text, no image");
    dir.write("empty.png", "");
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "art.fifo").c_str(), 0600), 0);

    struct Accepted {
        std::string url;
        std::string mime;
        std::string bytes;
    };
    const std::vector<Accepted> accepted{
        {file_url(png_path), "image/png", png},
        {file_url(dir / "largest.png"), "image/png", largest},
        {"file://localhost" + (dir / "cover.jpg").string(), "image/jpeg", jpeg},
    };
    // Players on the session bus can name any path; none of these may block, crash or be sent.
    const std::vector<std::string> refused{
        file_url(dir / "art.fifo"),
        file_url(dir / "folder"),
        "file:///dev/zero",
        file_url(dir / "too large.png"),
        file_url(dir / "notes.png"),
        file_url(dir / "empty.png"),
        file_url(dir / "missing.png"),
        "file://elsewhere" + png_path.string(),
        "http://127.0.0.1:9/cover.png",
        "file:cover.png",
    };

    // Every case uses a new player name and expects a full payload titled with the URL; index runs
    // on through both loops because stdout lines keep counting.
    std::size_t index = 0;
    for (const auto& url : refused) {
        adapter.send(playing("refused" + std::to_string(index), url, {{"mpris:artUrl", url}}));
        const auto payload = adapter.payload(index++);
        EXPECT_EQ(payload["title"], url);
        EXPECT_FALSE(payload.contains("artworkData")) << url;
        EXPECT_FALSE(payload.contains("artworkMimeType")) << url;
    }
    for (const auto& image : accepted) {
        adapter.send(playing("accepted" + std::to_string(index), image.url, {{"mpris:artUrl", image.url}}));
        const auto payload = adapter.payload(index++);
        EXPECT_EQ(payload["title"], image.url);
        EXPECT_EQ(payload.value("artworkMimeType", ""), image.mime) << image.url;
        EXPECT_TRUE(payload.value("artworkData", "") == base64(image.bytes)) << image.url;
    }
}

// Each bad line is followed by an empty one. The test expects one stderr line per bad line, so
// empty lines pass silently. The adapter must keep running, and its first stdout line must be the
// valid event sent after them.
TEST(AdapterFeed, BadFeedLinesAreIgnored) {
    FeedAdapter adapter;
    const std::vector<std::string> bad{
        "not json",
        "[1, 2]",
        "{}",
        R"({"player": {"name": "vlc"}})",
        R"({"player": "has space"})",
        R"({"player": "vlc", "status": "Rewinding"})",
        R"({"player": "vlc", "metadata": "Title"})",
        R"({"player": "vlc", "position": "soon"})",
        R"({"exit": "now"})",
        R"({"exit": 256})",
    };
    std::string text;
    for (const auto& line : bad) {
        text += line + "\n\n";
    }
    adapter.write(text);
    adapter.send(playing("vlc", "After the noise"));

    const auto first = adapter.line(0);
    EXPECT_EQ(first["diff"], false);
    EXPECT_EQ(first["payload"]["title"], "After the noise");
    EXPECT_EQ(first["payload"]["bundleIdentifier"], "org.videolan.vlc");
    EXPECT_TRUE(adapter.process().running());
    const auto errors = adapter.process().err_text();
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), static_cast<long>(bad.size())) << errors;
    EXPECT_NE(errors.find("Ignoring feed line 1: it is not JSON"), std::string::npos) << errors;
}

// Known player names, including ones with an instance suffix or the full MPRIS bus prefix, map to
// fixed bundle identifiers. Other names keep what remains once the prefix and instance suffix are
// removed.
TEST(AdapterFeed, PlayersAreReportedUnderTheirBundleIdentifiers) {
    const std::vector<std::pair<std::string, std::string>> players{
        {"spotify", "com.spotify.client"},
        {"vlc", "org.videolan.vlc"},
        {"mpv", "io.mpv"},
        {"firefox.instance_1_84", "org.mozilla.firefox"},
        {"org.mpris.MediaPlayer2.chromium.instance4242", "org.chromium.Chromium"},
        {"rhythmbox", "rhythmbox"},
        {"org.mpris.MediaPlayer2.Lollypop.instance7", "Lollypop"},
    };
    FeedAdapter adapter({"--micros", "--debounce=0"});
    for (std::size_t i = 0; i < players.size(); ++i) {
        adapter.send(playing(players[i].first, "Track " + std::to_string(i)));
        const auto line = adapter.line(i);
        EXPECT_EQ(line["diff"], false) << players[i].first;
        EXPECT_EQ(line["payload"]["bundleIdentifier"], players[i].second) << players[i].first;
    }
}

// The shown player is a playing one with a title if there is one, else the one that changed most
// recently. Switching player writes a full payload, so bundleIdentifier is checked only on full
// lines.
TEST(AdapterFeed, APlayingPlayerWinsThenTheMostRecentlyChanged) {
    FeedAdapter adapter({"--micros", "--debounce=0"});
    std::size_t next = 0;
    const auto expect_line = [&](const std::string& bundle, bool diff, bool is_playing) {
        const auto line = adapter.line(next++);
        EXPECT_EQ(line["diff"], diff) << line;
        if (!diff) {
            EXPECT_EQ(line["payload"]["bundleIdentifier"], bundle) << line;
        }
        EXPECT_EQ(line["payload"]["playing"], is_playing) << line;
    };

    adapter.send(playing("spotify", "Song", {{"xesam:artist", "S"}}));
    expect_line("com.spotify.client", false, true);
    // A paused player with a title, and a playing one without, do not take over.
    adapter.send({{"player", "vlc"}, {"status", "Paused"}, {"metadata", {{"xesam:title", "Film"}}}});
    adapter.send({{"player", "mpv"}, {"status", "Playing"}, {"metadata", json::object()}});
    adapter.send({{"player", "spotify"}, {"status", "Paused"}});
    // Neither the paused player with a title nor the titleless playing one produced a line; the
    // next line is the shown player pausing, as a diff.
    expect_line("com.spotify.client", true, false);
    adapter.send({{"player", "vlc"}, {"status", "Playing"}});
    expect_line("org.videolan.vlc", false, true);
    // When the playing one quits, the paused one that changed last is shown.
    adapter.send({{"player", "vlc"}, {"quit", true}});
    // When the playing player quits, the shown player switches back to the paused one, which gives
    // a full payload with playing false.
    expect_line("com.spotify.client", false, false);
    adapter.send({{"player", "spotify"}, {"quit", true}});
    adapter.send({{"player", "mpv"}, {"quit", true}});
    adapter.send({{"player", "firefox.instance_9"},
                  {"status", "Playing"},
                  {"metadata", {{"xesam:title", "Clip"}}},
                  {"position", 0}});
    // Nothing was playing when spotify quit, so nothing was written for it.
    expect_line("org.mozilla.firefox", false, true);
    // The last player quitting while it plays leaves it paused where it was.
    adapter.send({{"player", "firefox.instance_9"}, {"quit", true}});
    // The last player quitting still gives a line: playing false, with the frozen position and its
    // timestamp.
    const auto gone = adapter.payload(next);
    EXPECT_EQ(gone["playing"], false);
    EXPECT_TRUE(gone.contains("elapsedTimeMicros"));
    EXPECT_TRUE(gone.contains("timestampEpochMicros"));
}

// For both SIGTERM and a closed stdout the adapter must exit with status 0 and write nothing to
// stderr.
TEST(AdapterFeed, EndsCleanlyWhenTerminatedOrItsOutputIsClosed) {
    for (const bool close_output : {false, true}) {
        SCOPED_TRACE(close_output ? "output closed" : "terminated");
        FeedAdapter adapter;
        adapter.send(playing("spotify", "Song"));
        adapter.line(0);
        if (close_output) {
            adapter.process().close_stdout();
        } else {
            adapter.process().signal(SIGTERM);
        }
        EXPECT_EQ(adapter.process().wait_exit(), 0) << adapter.process().err_text();
        EXPECT_EQ(adapter.process().err_text(), "");
    }

    // An exit asked for by the feed comes with its status, after the change still being debounced.
    FeedAdapter adapter({"--micros", "--debounce=5000"});
    adapter.write(playing("spotify", "Last words").dump() + "\n" + R"({"exit": 3})" + "\n");
    EXPECT_EQ(adapter.process().wait_exit(), 3);
    EXPECT_EQ(adapter.payload(0)["title"], "Last words");
}

TEST(AdapterFeed, ATerminatedAdapterEndsWhileItsReaderDoesNotRead) {
    // A line with a large cover is more than the pipe holds: the adapter waits for room that never
    // comes, and the signal must end that wait.
    test::TempDir dir;
    const auto output = dir / "output";
    ASSERT_EQ(::mkfifo(output.c_str(), 0600), 0);
    // Opened nonblocking for reading before the adapter starts, so the shell's open of the FIFO
    // for writing finds a reader instead of blocking.
    const int reader = ::open(output.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int capacity = ::fcntl(reader, F_GETPIPE_SZ);
    FeedAdapter adapter({"--micros", "--debounce=0"}, output);
    // A 512 KiB cover base64-encodes to about 699 KB, all in one output line.
    const auto cover = dir.write("cover.png", png_bytes(512 * 1024));
    adapter.send(playing("spotify", "Large cover", {{"mpris:artUrl", file_url(cover)}}));
    // FIONREAD reports how many bytes wait unread; reaching the capacity from F_GETPIPE_SZ means
    // the pipe is full and the adapter is stuck writing.
    EXPECT_TRUE(test::wait_until([&] {
        int pending = 0;
        return ::ioctl(reader, FIONREAD, &pending) == 0 && pending >= capacity;
    }));
    adapter.process().signal(SIGTERM);
    EXPECT_EQ(adapter.process().wait_exit(std::chrono::seconds(3)), 0) << adapter.process().err_text();
    ::close(reader);
}

// Each case runs the adapter directly and expects an exit status (2 for usage errors; 1 for a
// missing framework, bus or feed), the message on stderr and nothing on stdout.
TEST(AdapterFeed, RefusesBadArgumentsAndMissingParts) {
    const auto files = adapter_test::adapter_files();
    const std::string script = files.script.string();
    const std::string framework = files.framework.string();
    test::TempDir runtime_dir;
    struct Case {
        std::vector<std::string> argv;
        std::map<std::string, std::optional<std::string>> environment;
        int status;
        std::string message;
    };
    // Without a reachable session bus the adapter must fail rather than start a bus of its own.
    const std::map<std::string, std::optional<std::string>> no_bus{
        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
        {"XDG_RUNTIME_DIR", runtime_dir.path().string()},
        {"DISPLAY", ":0"}};
    // autolaunch: is a bus address that would start a bus, so it counts as no bus, while a unix
    // path that does not exist counts as a failed connection.
    const std::vector<Case> cases{
        {{"/usr/bin/perl", script}, {}, 2, "Usage:"},
        {{"/usr/bin/perl", script, framework, "get"}, {}, 2, "Usage:"},
        {{"/usr/bin/perl", script, framework, "stream", "--debounce=soon"}, {}, 2, "Usage:"},
        {{"/usr/bin/perl", script, framework, "stream", "--verbose"}, {}, 2, "Usage:"},
        {{"/usr/bin/perl", script, runtime_dir.path().string(), "stream"}, {}, 1, "framework was not found"},
        {adapter_test::adapter_command(), no_bus, 1, "No D-Bus session bus"},
        {adapter_test::adapter_command(),
         {{"DBUS_SESSION_BUS_ADDRESS", "autolaunch:"}},
         1,
         "No D-Bus session bus"},
        {adapter_test::adapter_command(),
         {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime_dir / "none").string()}},
         1,
         "Cannot connect to the D-Bus session bus"},
        {adapter_test::adapter_command(),
         {{"CORVALA_ADAPTER_FEED", (runtime_dir / "missing").string()}},
         1,
         "Cannot open the feed"},
    };
    for (const auto& c : cases) {
        auto environment = c.environment;
        // Cases that set no feed get it as nullopt, while try_emplace keeps the feed case's own
        // value.
        environment.try_emplace("CORVALA_ADAPTER_FEED", std::nullopt);
        ChildProcess process(c.argv, environment);
        EXPECT_EQ(process.wait_exit(), c.status) << c.message;
        EXPECT_NE(process.err_text().find(c.message), std::string::npos)
            << c.message << ": " << process.err_text();
        EXPECT_TRUE(process.out_lines().empty());
    }
}

} // namespace
