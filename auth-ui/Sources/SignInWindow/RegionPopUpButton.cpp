/*
 * Makes the region button emit pressBegan on a left-button press, Space or Down; other buttons and
 * keys keep QPushButton's handling.
 */
#include "SignInWindow/RegionPopUpButton.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace AuthUI {

RegionPopUpButton::RegionPopUpButton(QWidget* parent) : QPushButton(parent)
{
    // So it never becomes the dialog's default button when focused.
    setAutoDefault(false);
}

void RegionPopUpButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QPushButton::mousePressEvent(event);
        return;
    }
    event->accept();
    Q_EMIT pressBegan();
}

void RegionPopUpButton::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Down:
        event->accept();
        Q_EMIT pressBegan();
        return;
    default:
        QPushButton::keyPressEvent(event);
    }
}

} // namespace AuthUI
