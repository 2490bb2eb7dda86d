#pragma once

#include <QLabel>

// A label that reports presses and releases of the left mouse button, so that a row's icon and
// name can act as part of its check box. Other buttons are handled as by any label.
class ClickableLabel : public QLabel {
    Q_OBJECT

public:
    explicit ClickableLabel(QWidget* parent = nullptr);

Q_SIGNALS:
    void pressed();
    void released();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};
