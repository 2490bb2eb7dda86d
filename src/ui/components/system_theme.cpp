#include "ui/components/system_theme.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QTimer>

namespace components::system_theme {

namespace {

// Set while read_palette_theme() swaps the application palette, whose change events are its own.
bool reading_palette = false;

} // namespace

theme read_palette_theme() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        return theme::unknown;
    }
    QColor window;
    if (QCoreApplication::testAttribute(Qt::AA_SetPalette)) {
        // The application palette is ours (the app theme); the platform's lies underneath it. An
        // empty palette resolves to the platform's alone; both swaps happen before anything repaints.
        const QPalette own = QGuiApplication::palette();
        reading_palette = true;
        QGuiApplication::setPalette(QPalette());
        window = QGuiApplication::palette().color(QPalette::Active, QPalette::Window);
        QGuiApplication::setPalette(own);
        reading_palette = false;
    } else {
        window = QGuiApplication::palette().color(QPalette::Active, QPalette::Window);
    }
    return window.lightnessF() < 0.5 ? theme::dark : theme::light;
}

class observer::event_watcher : public QObject {
public:
    explicit event_watcher(observer& owner) : m_owner(owner) {
        m_timer.setSingleShot(true);
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { m_owner.check(); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if ((type == QEvent::ApplicationPaletteChange || type == QEvent::ThemeChange) && !reading_palette) {
            // Qt sends these to many objects for one change: one check on the next turn is enough.
            m_timer.start();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    observer& m_owner;
    QTimer m_timer;
};

observer::observer(reader_type reader) : m_reader(std::move(reader)) {}

observer::~observer() {
    delete m_watcher;
}

void observer::poll() {
    const theme current = m_reader ? m_reader() : theme::unknown;
    m_tray_icon_theme = current;
    m_app_theme = current;
    if (callback) {
        callback(m_tray_icon_theme, m_app_theme);
    }
}

void observer::subscribe() {
    auto* application = QCoreApplication::instance();
    if (m_watcher != nullptr || application == nullptr) {
        return;
    }
    m_watcher = new event_watcher(*this);
    application->installEventFilter(m_watcher);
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
