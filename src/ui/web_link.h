#pragma once

#include <QString>
#include <QUrl>

namespace ui {

// Whether a link may leave the program: only http and https addresses are opened, so that a link
// from the network can never start a local file, a script or another application's handler.
bool is_web_link(const QUrl& url);

// Opens an http or https address in the default browser and tells whether it was handed over.
// Anything else is logged and dropped; whether a browser then opens is not reported. Main thread.
bool open_web_link(const QUrl& url);
bool open_web_link(const QString& url);

} // namespace ui
