#pragma once

#include <functional>
#include <memory>

namespace components::system_theme {

// The system's appearance, numbered like Qt's colour scheme.
enum class theme : int {
    unknown = 0,
    light = 1,
    dark = 2,
};

// Judges the system's appearance from the window colour of the palette that the platform gives the
// application (looking underneath a palette the application set itself). Unknown without a GUI
// application object. UI thread.
theme read_palette_theme();

// Tells whether the system shows a light or a dark appearance, now and whenever it changes.
// UI thread only.
class observer {
public:
    using callback_type = std::function<void(theme tray_icon_theme, theme app_theme)>;
    using reader_type = std::function<theme()>;

    // Both values start unknown; `reader` decides the current theme (tests give their own).
    explicit observer(reader_type reader = read_palette_theme);
    ~observer();
    observer(const observer&) = delete;
    observer& operator=(const observer&) = delete;

    // Reads the theme, stores it as both values and calls the callback (when set), changed or not.
    void poll();
    // Follows the platform's theme changes: after each (coalesced, on a later turn of the event loop)
    // the theme is read again, and the callback is called when it changed. Needs a GUI application
    // object; without one it does nothing.
    void subscribe();
    // What a change event does, at once.
    void check();

    theme tray_icon_theme() const { return m_tray_icon_theme; }
    theme app_theme() const { return m_app_theme; }

    // Called with the theme twice: on this system both values come from the one colour scheme.
    callback_type callback;

private:
    class listener;

    reader_type m_reader;
    theme m_tray_icon_theme = theme::unknown;
    theme m_app_theme = theme::unknown;
    std::unique_ptr<listener> m_listener;
};

} // namespace components::system_theme
