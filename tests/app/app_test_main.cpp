#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>

#include "app_fixture.h"
#include "discord/ipc_options.h"
#include "support/test_ca.h"
#include "support/test_process.h"

extern "C" const char* __tsan_default_suppressions() {
    return test::tsan_suppressions;
}

// No application object here: every test builds its own Application, as main() does, one at a time.
// Every Application of this program keeps its files in one private folder, made fresh for the run.
int main(int argc, char** argv) {
    test::prepare_test_process(argc, argv);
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
