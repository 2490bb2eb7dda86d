/*
 * Sets up the application tests. It creates one private home folder per run and points the
 * environment's home, XDG folders and service endpoints into it or at a refused address. Before
 * each test it empties the data directory, then builds an Application with argument storage owned
 * by the fixture and runs its event loop until a condition holds, under a watchdog.
 */
#include "app_fixture.h"

#include <cstdlib>
#include <fstream>

#include <QTimer>

#include "support/temp_dir.h"

namespace test::app {

namespace {

// A function-local static: use_private_home sets it and every other helper reads it, so it is
// empty until that call.
std::filesystem::path& home() {
    static std::filesystem::path path;
    return path;
}

} // namespace

void use_private_home() {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/cv-app-XXXXXX";
    home() = ::mkdtemp(pattern);
    const auto set = [](const char* name, const std::filesystem::path& path) {
        std::filesystem::create_directories(path);
        ::setenv(name, path.c_str(), 1);
    };
    set("HOME", home());
    set("XDG_DATA_HOME", home() / "data");
    set("XDG_CONFIG_HOME", home() / "config");
    set("XDG_CACHE_HOME", home() / "cache");
    set("XDG_RUNTIME_DIR", home() / "run");
    // Owner-only access, as the XDG base directory rules require for the runtime folder.
    std::filesystem::permissions(home() / "run", std::filesystem::perms::owner_all);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Every service endpoint variable points at refused_address, so a test that reaches for the
    // network gets a refused connection.
    for (const char* service :
         {"LIVE", "NEWS", "ANALYTICS", "RELEASES", "CHANGELOG", "TIDAL_API", "TIDAL_AUTH", "DEEZER",
          "SPOTIFY_API", "SPOTIFY_ACCOUNTS", "ITUNES", "APPLE_MUSIC_API", "APPLE_MUSIC_WEB", "VIDEO"}) {
        ::setenv((std::string("CORVALA_ENDPOINT_") + service).c_str(), refused_address, 1);
    }
}

void remove_private_home() {
    std::error_code error;
    // The error_code overload keeps a missing or half-removed folder from throwing.
    std::filesystem::remove_all(home(), error);
}

std::filesystem::path data_dir() {
    return home() / "data" / "Corvala";
}

std::string read_data_file(const std::string& name) {
    return test::read_file(data_dir() / name);
}

void write_data_file(const std::string& name, const std::string& content) {
    const auto path = data_dir() / name;
    std::filesystem::create_directories(path.parent_path());
    // trunc replaces any earlier file, and binary writes the content's bytes unchanged.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

void ApplicationTest::SetUp() {
    std::error_code error;
    // Only the folder's contents are removed, so the folder and its permissions stay. With
    // error_code, a folder that does not exist yet gives an empty loop instead of a throw.
    for (const auto& entry : std::filesystem::directory_iterator(data_dir(), error)) {
        std::filesystem::remove_all(entry.path(), error);
    }
}

void ApplicationTest::TearDown() {
    app.reset();
}

Application& ApplicationTest::make_app(const std::vector<std::string>& arguments) {
    m_arguments = {"corvala"};
    m_arguments.insert(m_arguments.end(), arguments.begin(), arguments.end());
    // m_argv points into m_arguments' strings, so it is rebuilt after them. Both are members, so
    // they stay alive after make_app returns.
    m_argv.clear();
    for (auto& argument : m_arguments) {
        m_argv.push_back(argument.data());
    }
    // A null entry closes the list, as in the argv that main receives.
    m_argv.push_back(nullptr);
    m_argc = static_cast<int>(m_arguments.size());
    app = std::make_unique<Application>(m_argc, m_argv.data());
    return *app;
}

Application& ApplicationTest::make_tray_app() {
    make_app();
    app->load_players(true);
    app->init_ui();
    return *app;
}

int ApplicationTest::run_app(const std::function<bool()>& until, int exit_code) {
    if (!app) {
        make_app();
    }
    QTimer check;
    // A zero-interval timer fires on every turn of the event loop, so until is checked from the
    // first turn on.
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (until()) {
            check.stop();
            // Leaving the loop from inside it makes run() return exit_code.
            QCoreApplication::exit(exit_code);
        }
    });
    check.start(0);
    // Bounds the run at 30 seconds.
    test::Watchdog watchdog("Application::run", std::chrono::seconds(30));
    return app->run();
}

std::string ApplicationTest::log() const {
    return read_data_file("presence.log");
}

std::string settings_json(const std::string& members) {
    return R"({"version": 1)" + (members.empty() ? "" : ", " + members) + "}";
}

} // namespace test::app
