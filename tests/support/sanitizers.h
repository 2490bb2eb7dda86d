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

// cpp-httplib is not built with the sanitizer either, and keeps function-local statics (the regex
// that splits a client's address, the server's set of request methods). The first request
// initialises them on its own thread; later requests on other threads pass the initialisation
// guard without a call the sanitizer sees, and their reads look like races. One request through a
// server that is stopped and joined here, on the main thread, before any test runs, orders every
// later thread after those initialisations. Does nothing unless built with the sanitizer.
void warm_up_http_library_statics();

} // namespace test
