#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/product_links.h"
#include "ui/translation_contributors.h"

class QMessageBox;

namespace ui {

struct AboutWindowOptions {
    bool dark = false;
    // The licence beside the executable (see license_file_url); none: the code host's copy.
    std::optional<std::string> license_url;
    ProductLinks links;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    // Main thread: after the window was shown, and when it is destroyed (foreground and
    // background switching of the application).
    std::function<void()> shown;
    std::function<void()> destroyed;
};

// The about window's text: program, version and rights; licence, privacy and issue links; support
// links; and the translators, the maker's own row left out.
QString about_window_html(const AboutWindowOptions& options, const std::vector<translations::Contributor>& credits);

// Builds and shows a new about window and returns at once; each call opens another one, which
// deletes itself when closed. Main thread.
QMessageBox* open_about_window(const AboutWindowOptions& options);

} // namespace ui
