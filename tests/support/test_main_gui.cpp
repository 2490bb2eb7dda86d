/*
 * Entry point for widget tests: the same preparation as the core programs, plus Qt's offscreen
 * platform (unless QT_QPA_PLATFORM is already set), so windows can be shown without a display.
 */
#include <cstdlib>

#include <QApplication>

#include <gmock/gmock.h>

#include "support/paths.h"
#include "support/sanitizers.h"

extern "C" const char* __tsan_default_suppressions() {
    return test::tsan_suppressions;
}

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    test::warm_up_http_library_statics();
    ::setenv("CORVALA_SOURCE_DIR", test::source_dir().c_str(), 0);
    ::setenv("CORVALA_BINARY_DIR", test::binary_dir().c_str(), 0);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
