#pragma once

#include <QString>

#include <fmt/format.h>

#include <string>

namespace ui::detail {
// Logs the failure and hands back the text unformatted.
QString format_failed(const QString& text, const std::string& text_utf8, const char* message);
} // namespace ui::detail

// Fills the named placeholders ("{version}", "{amount}") of an already translated text, so that a
// translation may move or repeat them. A text that cannot be formatted (a malformed placeholder, or
// one without an argument) is logged and returned unchanged: no failure reaches the user.
// Arguments are fmt::arg("name", value) with a text or an integer value. Any thread.
template <typename... Args>
QString format_qstring(const QString& text, Args&&... args) {
    const std::string utf8 = text.toStdString();
    try {
        return QString::fromStdString(fmt::format(fmt::runtime(utf8), std::forward<Args>(args)...));
    } catch (const std::exception& e) {
        return ui::detail::format_failed(text, utf8, e.what());
    }
}
