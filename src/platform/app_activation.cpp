/*
 * Activates the application through Qt: activate() raises every visible top-level window,
 * is_active() reads Qt's application state, and the process type is only stored.
 */
#include "platform/app_activation.h"

#include <atomic>

#include <QGuiApplication>
#include <QWindow>

namespace platform::app_activation {

namespace {

std::atomic<ProcessType> current_type{ProcessType::UiElement};

// Null when there is no application object or it is not a QGuiApplication, which is how the calls
// detect a missing GUI.
QGuiApplication* gui_application() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance());
}

} // namespace

void activate() {
    if (gui_application() == nullptr) {
        return;
    }
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible()) {
            window->raise();
            window->requestActivate();
        }
    }
}

void deactivate() {
    // The window system decides which application is active; there is nothing to hand back.
}

bool is_active() {
    return gui_application() != nullptr && QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void transform_process(ProcessType type) {
    current_type.store(type);
}

ProcessType process_type() {
    return current_type.load();
}

} // namespace platform::app_activation
