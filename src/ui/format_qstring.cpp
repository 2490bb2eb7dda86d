/*
 * Holds format_qstring's failure path, kept out of the header: it logs the UTF-8 text with the
 * error message.
 */
#include "ui/format_qstring.h"

#include "util/logging.h"

namespace ui::detail {

QString format_failed(const QString& text, const std::string& text_utf8, const char* message) {
    logging::error() << "Failed to format string \"" << text_utf8 << "\": " << message;
    return text;
}

} // namespace ui::detail
