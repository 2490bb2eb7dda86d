/*
 * Queues work on a context object's thread through a queued invocation; the one-argument form uses
 * the application object as context.
 */
#include "ui/settings/run_on_main_thread.h"

#include <QCoreApplication>
#include <QMetaObject>

void run_on_main_thread(std::function<void()> work) {
    run_on_main_thread(QCoreApplication::instance(), std::move(work));
}

void run_on_main_thread(QObject* context, std::function<void()> work) {
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}
