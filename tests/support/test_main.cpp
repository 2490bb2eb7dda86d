#include <cstdlib>

#include <QCoreApplication>

#include <gmock/gmock.h>

#include "support/paths.h"

// ThreadSanitizer sees the memory that Qt (with libdbus and GLib beneath its D-Bus module, and the
// image scaling threads of its Gui module) moves between its threads but not the locks that order
// those moves, since none of them is built with the sanitizer: ignore what their own code does
// through intercepted calls. Our code stays fully checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6DBus.so.6\n"
           "called_from_lib:libdbus-1.so.3\n"
           "called_from_lib:libglib-2.0.so.0\n";
}

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    // Scripts and child processes started by tests find the trees through these.
    ::setenv("CORVALA_SOURCE_DIR", test::source_dir().c_str(), 0);
    ::setenv("CORVALA_BINARY_DIR", test::binary_dir().c_str(), 0);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
