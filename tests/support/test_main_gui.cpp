#include <cstdlib>

#include <QApplication>

#include <gmock/gmock.h>

#include "support/paths.h"

extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\ncalled_from_lib:libQt6Gui.so.6\ncalled_from_lib:libQt6Widgets."
           "so.6\n";
}

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    ::setenv("CORVALA_SOURCE_DIR", test::source_dir().c_str(), 0);
    ::setenv("CORVALA_BINARY_DIR", test::binary_dir().c_str(), 0);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
