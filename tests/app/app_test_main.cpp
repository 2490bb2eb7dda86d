#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>

#include "app_fixture.h"
#include "discord/ipc_options.h"
#include "support/paths.h"
#include "support/test_ca.h"

// Qt, its D-Bus module and the libraries beneath are not built with ThreadSanitizer: it sees what
// they move between their threads but not the locks that order the moves (see test_main.cpp).
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n"
           "called_from_lib:libQt6DBus.so.6\n"
           "called_from_lib:libdbus-1.so.3\n"
           "called_from_lib:libglib-2.0.so.0\n";
}

// No application object here: every test builds its own Application, as main() does, one at a time.
// Every Application of this program keeps its files in one private folder, made fresh for the run.
int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    ::setenv("CORVALA_SOURCE_DIR", test::source_dir().c_str(), 0);
    ::setenv("CORVALA_BINARY_DIR", test::binary_dir().c_str(), 0);
    // Screenshots are taken on the X server the environment names.
    const char* screenshots = std::getenv("CORVALA_SCREENSHOT_DIR");
    ::setenv("QT_QPA_PLATFORM", "offscreen", screenshots == nullptr || *screenshots == '\0' ? 1 : 0);
    test::app::use_private_home();
    // Before any thread starts a TLS client.
    test::TestCertificateAuthority::trust_in_process();
    // Discord is away in most tests: a test that brings it finds it at once, whatever came before.
    discord::IpcOptions ipc;
    ipc.poll_interval = std::chrono::milliseconds(50);
    ipc.min_reconnect_delay = std::chrono::milliseconds(50);
    ipc.max_reconnect_delay = std::chrono::milliseconds(200);
    discord::set_ipc_options(std::move(ipc));
    const int result = RUN_ALL_TESTS();
    test::app::remove_private_home();
    return result;
}
