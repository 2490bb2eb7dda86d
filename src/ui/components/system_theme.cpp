#include "ui/components/system_theme.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QTimer>
#include <QWindow>

namespace components::system_theme {

theme read_palette_theme() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return theme::unknown;
    }
    QColor window;
    if (QCoreApplication::testAttribute(Qt::AA_SetPalette)) {
        // The application palette is ours (the app theme); the platform's lies underneath it. An
        // empty palette resolves to the platform's alone; both swaps happen before anything repaints.
        const QPalette own = QGuiApplication::palette();
        QGuiApplication::setPalette(QPalette());
        window = QGuiApplication::palette().color(QPalette::Active, QPalette::Window);
        QGuiApplication::setPalette(own);
    } else {
        window = QGuiApplication::palette().color(QPalette::Active, QPalette::Window);
    }
    return window.lightnessF() < 0.5 ? theme::dark : theme::light;
}

// Qt tells windows, and windows alone, that the system's theme changed; a tray-only process has no
// window until one opens. This one is never shown, nor given a native window: it only listens.
class observer::listener : public QWindow {
public:
    explicit listener(observer& owner) : m_owner(owner) {
        m_timer.setSingleShot(true);
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { m_owner.check(); });
    }

protected:
    bool event(QEvent* event) override {
        // Only the platform sends this one; palette changes come from the application too (its own
        // themes, and reading the platform's palette, above), and would set off the next check. A
        // platform may announce one switch several times: one check on the next turn is enough.
        if (event->type() == QEvent::ThemeChange) {
            m_timer.start();
        }
        return QWindow::event(event);
    }

private:
    observer& m_owner;
    QTimer m_timer;
};

observer::observer(reader_type reader) : m_reader(std::move(reader)) {}

observer::~observer() = default;

void observer::poll() {
    const theme current = m_reader ? m_reader() : theme::unknown;
    m_tray_icon_theme = current;
    m_app_theme = current;
    if (callback) {
        callback(m_tray_icon_theme, m_app_theme);
    }
}

void observer::subscribe() {
    if (m_listener || qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return;
    }
    m_listener = std::make_unique<listener>(*this);
}

void observer::check() {
    const theme current = m_reader ? m_reader() : theme::unknown;
    const bool changed = current != m_tray_icon_theme || current != m_app_theme;
    m_tray_icon_theme = current;
    m_app_theme = current;
    if (changed && callback) {
        callback(current, current);
    }
}

} // namespace components::system_theme
