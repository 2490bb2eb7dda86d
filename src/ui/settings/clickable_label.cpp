/*
 * Turns left-button presses and releases on the label into its pressed and released signals, then
 * passes every mouse event on to QLabel's own handling.
 */
#include "ui/settings/clickable_label.h"

#include <QMouseEvent>

ClickableLabel::ClickableLabel(QWidget* parent) : QLabel(parent) {}

void ClickableLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        Q_EMIT pressed();
    }
    QLabel::mousePressEvent(event);
}

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        Q_EMIT released();
    }
    QLabel::mouseReleaseEvent(event);
}
