#pragma once

namespace test {

// What ThreadSanitizer leaves out in every test program; each main returns it from
// __tsan_default_suppressions.
//
// Qt (with libdbus and GLib beneath its D-Bus module, and the image scaling threads of its Gui
// module) is not built with the sanitizer: it sees the memory Qt moves between its threads but not
// the locks that order those moves. What their own code does through intercepted calls is left
// out; our code stays fully checked.
inline constexpr const char* tsan_suppressions = "called_from_lib:libQt6Core.so.6\n"
                                                 "called_from_lib:libQt6Gui.so.6\n"
                                                 "called_from_lib:libQt6Widgets.so.6\n"
                                                 "called_from_lib:libQt6DBus.so.6\n"
                                                 "called_from_lib:libdbus-1.so.3\n"
                                                 "called_from_lib:libglib-2.0.so.0\n";

// What every test program does first: gmock reads its flags, scripts and child processes learn where
// the source and build trees are (CORVALA_SOURCE_DIR, CORVALA_BINARY_DIR), and, in a build with the
// thread sanitizer, cpp-httplib's function-local statics are set up before any test starts a thread
// (see test_process.cpp).
void prepare_test_process(int& argc, char** argv);

} // namespace test
